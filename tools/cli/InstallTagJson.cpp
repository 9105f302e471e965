// The install tag as the tools' JSON pages give it.
#include "tools/cli/InstallTagJson.h"

#include <vector>

#include "handoff/TagTextCheck.h"
#include "tools/cli/ToolCommand.h"

TagTextFault WriteInstallTagJson(JsonWriter& json, const std::uint8_t* data,
                                 const std::optional<InstallTagLocation>& location) {
    if (!location) {
        json.Null();
        return TagTextFault::kNone;
    }
    const std::uint8_t* text = data + location->textOffset;
    // Checked as a stamper checks a text given without a code page: printable ASCII after decoding. A text with other
    // bytes depends on the code page of the machine that reads it, which the file does not say.
    std::vector<char> stamped(location->textLength + 1);
    std::size_t stampedLength = 0;
    const TagTextFault fault = static_cast<TagTextFault>(
        zelvor_check_tag_text(reinterpret_cast<const char*>(text), location->textLength, 0, stamped.data(),
                              stamped.size(), &stampedLength)
            .fault);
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
    if (fault == TagTextFault::kNone) {
        json.Null();
    } else {
        json.String(DescribeTagTextFault(fault));
    }
    json.EndObject();
    return fault;
}
