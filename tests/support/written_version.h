/*
** The program's version as the top CMakeLists.txt writes it, the one place
** it is written (set(TOVEL_VERSION_TEXT ...)): what the tests compare every
** text and file that names the version against, read from the source itself
** rather than from what the build made of it.
*/
#ifndef TOVEL_TESTS_SUPPORT_WRITTEN_VERSION_H
#define TOVEL_TESTS_SUPPORT_WRITTEN_VERSION_H

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

/* The version of sourceDir/CMakeLists.txt; "" when it is not written there
** exactly once. */
inline std::string WrittenVersion(const std::string &sourceDir) {
    std::ifstream file(sourceDir + "/CMakeLists.txt");
    std::stringstream text;
    text << file.rdbuf();
    std::string all = text.str();
    static const std::regex line(R"(\nset\(TOVEL_VERSION_TEXT ([^ )]+)\)\n)");
    std::sregex_iterator first(all.begin(), all.end(), line), end;
    if (first == end || std::next(first) != end)
        return "";
    return (*first)[1];
}

#endif
