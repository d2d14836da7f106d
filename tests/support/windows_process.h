// Test support on Windows: temporary folders, files, and runs of the program as a child process
// with its standard output and error on pipes, on a console of the test's own.
#pragma once

#include <string>
#include <string_view>

namespace rump::testing {

// A fresh folder, removed with its content at the end of its scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "\\" + std::string(name); }

private:
    std::string path_;
};

// The whole content of a file; "<absent>" when it does not exist.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, std::string_view content);

// The path of the program under test.
std::string programPath();

} // namespace rump::testing
