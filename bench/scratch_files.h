// The benchmark's scratch folder and the file checks it makes there.
#pragma once

#include <string>

namespace bench {

// A folder for scratch files: the one given, or a new one in the temporary
// directory, which is removed at the end unless kept.
class ScratchDir {
public:
    ScratchDir(const std::string& given, bool keep);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string File(const std::string& name) const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    bool created_ = false;  // made here, so removed here
    bool keep_;
};

// Throws std::runtime_error unless both files hold the same bytes.
void RequireSameFile(const std::string& expected, const std::string& actual);

}  // namespace bench
