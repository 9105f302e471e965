// A small writer of JSON documents for the tools' machine-readable output.
#include "tools/cli/JsonWriter.h"

std::string JsonQuote(const std::uint8_t* data, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size + 2);
    out += '"';
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t c = data[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            // Control characters, DEL and every byte from 0x80: the code point of the byte's value.
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    out += '"';
    return out;
}

// open_ holds one flag per open container, true while it has no member yet. A value that follows
// Key stays on the key's line; any other value inside a container starts a new line, after a comma
// unless it is the first, indented two spaces per open level.
void JsonWriter::BeforeValue() {
    if (keyPending_) {
        keyPending_ = false;
        return;
    }
    if (!open_.empty()) {
        out_ += open_.back() ? "\n" : ",\n";
        open_.back() = false;
        out_.append(2 * open_.size(), ' ');
    }
}

// An empty container closes on its opening line, as "{}" or "[]"; otherwise the bracket goes on a
// new line at the outer level: BeginObject, Key("a"), Number(1), EndObject gives "{\n  \"a\":
// 1\n}".
void JsonWriter::Close(char bracket) {
    const bool empty = !open_.empty() && open_.back();
    if (!open_.empty()) {
        open_.pop_back();
    }
    if (!empty) {
        out_ += '\n';
        out_.append(2 * open_.size(), ' ');
    }
    out_ += bracket;
}

void JsonWriter::BeginObject() {
    BeforeValue();
    out_ += '{';
    open_.push_back(true);
}

void JsonWriter::EndObject() { Close('}'); }

void JsonWriter::BeginArray() {
    BeforeValue();
    out_ += '[';
    open_.push_back(true);
}

void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(const std::string& name) {
    BeforeValue();
    out_ += JsonQuote(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    out_ += ": ";
    // Tells the next value's BeforeValue to add no separator or indent, so it lands after ": ".
    keyPending_ = true;
}

void JsonWriter::String(const std::string& bytes) {
    String(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void JsonWriter::String(const std::uint8_t* data, std::size_t size) {
    BeforeValue();
    out_ += JsonQuote(data, size);
}

void JsonWriter::Number(std::uint64_t value) {
    BeforeValue();
    out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    out_ += "null";
}

std::string JsonWriter::Text() const { return out_ + "\n"; }
