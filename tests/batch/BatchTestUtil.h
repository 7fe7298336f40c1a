#pragma once
// Pages on disk and the readers that check what the batch windows write.

#include "core/Notifier.h"

#include "ScratchDir.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace tsl::test {

struct Recorder : INotifier {
    std::vector<std::string> messages;
    void Message(const std::string& text, const std::string&) override { messages.push_back(text); }
};

// A page with its number drawn large, as a JPEG with a JFIF density of `dpi`.
inline std::string WritePage(const ScratchDir& dir, const std::string& name, int number,
                             cv::Size size = {320, 240}) {
    cv::Mat m(size, CV_8UC3, cv::Scalar(245, 245, 245));
    cv::putText(m, std::to_string(number), {size.width / 4, size.height * 3 / 4},
                cv::FONT_HERSHEY_SIMPLEX, size.height / 60.0, cv::Scalar(20, 20, 20), 4);
    const std::string path = dir / name;
    cv::imwrite(path, m, {cv::IMWRITE_JPEG_QUALITY, 80});
    return path;
}

inline std::string Run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// "Pages:" of pdfinfo, -1 when it cannot read the file.
inline int PdfPages(const std::string& path) {
    const std::string info = Run("pdfinfo '" + path + "' 2>/dev/null");
    std::smatch m;
    return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : -1;
}

// The compression scheme of each directory as tiffinfo reports it.
inline std::vector<std::string> TiffCompressions(const std::string& path) {
    const std::string info = Run("tiffinfo '" + path + "' 2>/dev/null");
    std::vector<std::string> out;
    const std::regex line(R"(Compression Scheme:\s+([^\n]+))");
    for (std::sregex_iterator it(info.begin(), info.end(), line), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// Names in the folder that look like leftovers of a write (temporary or hidden files).
inline std::vector<std::string> Leftovers(const ScratchDir& dir) {
    std::vector<std::string> out;
    for (const std::string& name : dir.List())
        if (name.rfind("Tmp", 0) == 0 || name.rfind(".", 0) == 0 ||
            name.find(".tmp") != std::string::npos || name.find("PTmp") != std::string::npos)
            out.push_back(name);
    return out;
}

} // namespace tsl::test
