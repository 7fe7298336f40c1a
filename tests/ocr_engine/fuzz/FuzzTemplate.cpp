// libFuzzer target: template files of any content are read block by block and loaded as
// engines; whatever loads is asked to recognise a small character.

#include "ocr/FileOperator.h"
#include "ocr/OCREngine.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int fd = memfd_create("template", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != ssize_t(size)) {
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    tsl::CCmmFileOperatorImp reader;
    if (reader.Open(path, false) == 0) {
        while (reader.ReadBlock()) {
        }
        reader.Close();
    }
    std::unique_ptr<tsl::COCRInterface> engine = tsl::CreateRecognitionEngine(path);
    if (engine) {
        uint8_t px[12 * 10] = {};
        for (int i = 0; i < 120; i += 7) {
            px[i] = uint8_t(40 + i);
        }
        char codes[7];
        double dist[3];
        engine->Recognize(px, 12, 10, codes, 3, dist);
    }
    return 0;
}
