#pragma once
// A monitoring CSV file (calyx-cli monitor, the curve page's recording). Opened when the
// first row is ready, so a run that never reaches
// the unit leaves an existing file as it was. Every row is whole or absent: a row the
// disk cannot take is cut off again, so the last line never reads as a shorter row of
// other values. Every write, cut and the close are checked.

#include <string>

class CCsvLog {
public:
    // An empty path logs nothing; the header goes first into an empty file.
    CCsvLog(std::string path, bool append, std::string header);
    ~CCsvLog();
    CCsvLog(const CCsvLog&) = delete;
    CCsvLog& operator=(const CCsvLog&) = delete;

    // False with "path: reason" when the row is not in the file.
    bool Write(const std::string& row, std::string& failure);
    bool Close(std::string& failure);

private:
    bool Open(std::string& failure);
    bool Append(const std::string& text, std::string& failure);
    std::string Failure(int error, const char* aside = "") const;

    std::string path_;
    bool append_;
    std::string header_;
    int fd_ = -1;
    bool regular_ = false;  // a regular file can be cut back; a device or pipe cannot
};
