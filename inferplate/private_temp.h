// Private temporary files for decoded model descriptions and dictionaries: a folder of its own (mode
// 0700, unpredictable name) below the system's temporary folder, with files made by mkstemp inside it.
// Everything is removed when the object goes away, whichever way the code that used it ends.
#pragma once

#include <string>
#include <vector>

namespace Quillon::inline inferplate_impl {

class PrivateTempFiles {
  public:
    // Raises std::runtime_error when the folder cannot be made.
    PrivateTempFiles();
    ~PrivateTempFiles();
    PrivateTempFiles(const PrivateTempFiles&) = delete;
    PrivateTempFiles& operator=(const PrivateTempFiles&) = delete;

    // A new empty file (mode 0600) in the folder; raises std::runtime_error when none can be made.
    std::string NewFile();
    const std::string& Folder() const { return folder_; }

  private:
    std::string folder_;
    std::vector<std::string> files_;
};

}  // namespace Quillon::inline inferplate_impl
