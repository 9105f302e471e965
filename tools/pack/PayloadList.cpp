// The payload list: which files become records, under which names, in which order.
#include "tools/pack/PayloadList.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "payload/PayloadName.h"
#include "payload/PayloadRecord.h"

namespace fs = std::filesystem;

namespace {

bool IsAccepted(const std::string& name) {
    return IsAcceptedPayloadName(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
}

std::string Printable(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c >= 0x20 && c < 0x7F) {
            out += static_cast<char>(c);
        } else {
            static const char digits[] = "0123456789abcdef";
            out += "\\x";
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

std::string RefusalReason(const std::string& name) {
    return "record name \"" + Printable(name) + "\" refused: " +
           DescribePayloadNameFault(CheckPayloadName(name.data(), name.size()));
}

} // namespace

bool ParsePayloadList(const std::string& text, const std::string& baseDirectory, std::vector<PayloadEntry>& entries,
                      std::string& error) {
    entries.clear();
    std::istringstream lines(text);
    std::string line;
    for (std::size_t number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string where = "line " + std::to_string(number) + ": ";
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            error = where + "expected \"name<TAB>file\"";
            return false;
        }
        PayloadEntry entry{line.substr(0, tab), line.substr(tab + 1)};
        if (!IsAccepted(entry.name)) {
            error = where + RefusalReason(entry.name);
            return false;
        }
        if (entry.file.empty()) {
            error = where + "no file given for \"" + entry.name + "\"";
            return false;
        }
        const fs::path file(entry.file);
        if (file.is_relative() && !baseDirectory.empty()) {
            entry.file = (fs::path(baseDirectory) / file).string();
        }
        entries.push_back(std::move(entry));
    }
    return true;
}

bool ReadPayloadList(const std::string& listPath, std::vector<PayloadEntry>& entries, std::string& error) {
    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
        error = "cannot read the payload list " + listPath;
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const std::string base = fs::path(listPath).parent_path().string();
    if (!ParsePayloadList(text.str(), base, entries, error)) {
        error = listPath + ": " + error;
        return false;
    }
    return true;
}

bool ListPayloadFolder(const std::string& folder, std::vector<PayloadEntry>& entries, std::string& error) {
    entries.clear();
    std::error_code code;
    if (!fs::is_directory(folder, code)) {
        error = "not a folder: " + folder;
        return false;
    }
    fs::recursive_directory_iterator it(folder, fs::directory_options::follow_directory_symlink, code);
    for (; !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        if (!it->is_regular_file(code)) {
            continue;
        }
        const fs::path relative = it->path().lexically_relative(folder);
        std::string name;
        for (const fs::path& element : relative) {
            // A backslash inside a host file name would read as a separator once stored.
            if (element.string().find('\\') != std::string::npos) {
                error = folder + ": file name with a backslash: " + Printable(relative.string());
                return false;
            }
            if (!name.empty()) {
                name += '\\';
            }
            name += element.string();
        }
        if (!IsAccepted(name)) {
            error = folder + ": " + RefusalReason(name);
            return false;
        }
        entries.push_back(PayloadEntry{name, it->path().string()});
    }
    if (code) {
        error = "cannot list " + folder + ": " + code.message();
        return false;
    }
    std::sort(entries.begin(), entries.end(),
              [](const PayloadEntry& a, const PayloadEntry& b) { return a.name < b.name; });
    return true;
}
