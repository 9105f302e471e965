// Names of parameterised tests taken from their rows, so that ctest lists and reports each row by what it checks
// rather than by an index, and GoogleTest prints a row as its name rather than as bytes.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// A test name from a row's name: letters and digits kept, every other run of characters one underscore.
inline std::string TestNameOf(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') {
        out.pop_back();
    }
    return out.empty() ? "unnamed" : out;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for rows that carry a `name`.
struct RowName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return TestNameOf(info.param.name);
    }
};
