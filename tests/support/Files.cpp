/*
 * Reads and writes whole files byte for byte in binary mode, and throws when a file cannot be
 * opened.
 */
#include "Files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

void WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << content;
    if (!out)
        throw std::runtime_error("short write to " + path);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::istringstream in(ReadFile(path));
    std::vector<std::string> lines;
    // The newlines are dropped, and one at the end adds no empty line: "a\n\nb\n" gives "a", ""
    // and "b", an empty file gives nothing.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}
