// A small writer of JSON documents for the tools' machine-readable output: always ASCII, every string escaped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Writes one JSON value, indented by two spaces per level. Text from a file is hostile: String() escapes a quote, a
// backslash and every byte outside printable ASCII, so the document is ASCII whatever the input holds, and each byte
// reads back as one character of the same value (a reader gets the bytes back by encoding the string as Latin-1).
// Calls must nest properly (Key before each member of an object, none in an array); the writer checks this with
// Balanced() rather than by failing, since the tools build their documents from fixed code.
class JsonWriter {
  public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the current object.
    void Key(const std::string& name);
    void String(const std::string& bytes);
    void String(const std::uint8_t* data, std::size_t size);
    void Number(std::uint64_t value);
    void Bool(bool value);
    void Null();

    // The document, with a final line feed once every object and array is closed.
    std::string Text() const;
    // True when every object and array opened has been closed and no key waits for its value.
    bool Balanced() const { return open_.empty() && !keyPending_; }

  private:
    void BeforeValue();
    void Close(char bracket);

    std::string out_;
    // For each open object or array: true while it has no member yet.
    std::vector<bool> open_;
    bool keyPending_ = false;
};

// `size` bytes as a JSON string literal (with its quotes), escaped as JsonWriter::String does.
std::string JsonQuote(const std::uint8_t* data, std::size_t size);
