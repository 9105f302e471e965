// The install tag as the tools' JSON pages give it.
#include "tools/cli/InstallTagJson.h"

#include <string>

#include "tools/cli/ToolCommand.h"

TagTextFault WriteInstallTagJson(JsonWriter& json, const std::uint8_t* data,
                                 const std::optional<InstallTagLocation>& location) {
    if (!location) {
        json.Null();
        return TagTextFault::kNone;
    }
    const std::uint8_t* text = data + location->textOffset;
    const TagTextFault fault = CheckStampedTagText(std::string(text, text + location->textLength));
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
