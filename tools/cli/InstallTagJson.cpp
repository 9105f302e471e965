// The install tag as the tools' JSON pages give it.
#include "tools/cli/InstallTagJson.h"

#include <string>
#include <vector>

#include "stamping/Stamping.h"
#include "tools/cli/ToolCommand.h"

ZelvorStatus WriteInstallTagJson(JsonWriter& json, const std::uint8_t* data,
                                 const std::optional<InstallTagLocation>& location) {
    if (!location) {
        json.Null();
        return ZELVOR_OK;
    }
    const std::uint8_t* text = data + location->textOffset;
    // Checked as a stamper given no code page checks a text: each stored byte taken as the character of that value
    // (a byte above 0x7E then stands for whatever the reading machine's code page makes of it, which a stamper
    // without a code page refuses), decoded after "{ESC}" as the stub decodes.
    std::string characters;
    for (std::size_t i = 0; i < location->textLength; ++i) {
        const unsigned char byte = text[i];
        if (byte < 0x80) {
            characters += static_cast<char>(byte);
        } else {
            characters += static_cast<char>(0xC0 | byte >> 6);
            characters += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    std::vector<char> stamped(characters.size() + 1);
    std::size_t stampedLength = 0;
    const ZelvorStatus refusal =
        zelvor_check_tag_text(characters.data(), characters.size(), 0, stamped.data(), stamped.size(), &stampedLength)
            .status;
    json.BeginObject();
    json.Key("offset");
    json.Number(location->tagOffset);
    json.Key("length");
    json.Number(location->textLength);
    json.Key("text");
    json.String(text, location->textLength);
    json.Key("printableAscii");
    json.Bool(IsPrintableAscii(text, location->textLength));
    json.Key("refusal");
    if (refusal == ZELVOR_OK) {
        json.Null();
    } else {
        json.String(zelvor_status_text(refusal));
    }
    json.EndObject();
    return refusal;
}
