// The still button of a USB camera: the input device (evdev) that belongs to the same USB
// device and reports KEY_CAMERA.

#include "CameraInternal.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace tsl::detail {

namespace fs = std::filesystem;

namespace {

// EVIOCGBIT fills a bitmap with one bit per key code the device can send. The array covers all
// KEY_MAX + 1 codes with a spare word, and a failed ioctl counts as no camera key.
bool HasKeyCamera(int fd) {
    unsigned long bits[(KEY_MAX + 1) / (8 * sizeof(unsigned long)) + 1] = {};
    if (::ioctl(fd, EVIOCGBIT(EV_KEY, sizeof(bits)), bits) < 0) {
        return false;
    }
    // The key code is split into a word index and a bit within that word, counted in bits per
    // unsigned long.
    const size_t word = KEY_CAMERA / (8 * sizeof(unsigned long));
    const size_t bit = KEY_CAMERA % (8 * sizeof(unsigned long));
    return (bits[word] >> bit) & 1UL;
}

// /dev/input/eventN nodes whose sysfs device lies inside the USB device's folder.
int OpenButtonDevice(const std::string& usbSysfsPath) {
    std::error_code ec;
    // Both sides of the prefix test are resolved through symlinks, because the entries in
    // /sys/class/input are links.
    const fs::path usb = fs::canonical(usbSysfsPath, ec);
    if (ec) {
        return -1;
    }
    fs::directory_iterator it("/sys/class/input", ec);
    if (ec) {
        return -1;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) {
            break;
        }
        const std::string name = it->path().filename().string();
        if (name.rfind("event", 0) != 0) {
            continue;
        }
        std::error_code linkEc;
        const fs::path real = fs::canonical(it->path() / "device", linkEc);
        if (linkEc) {
            continue;
        }
        const std::string realText = real.string();
        // The trailing slash keeps a sibling such as a folder ending in 1-10 from matching one
        // ending in 1-1.
        const std::string usbText = usb.string() + "/";
        if (realText.compare(0, usbText.size(), usbText) != 0) {
            continue;
        }
        const std::string node = "/dev/input/" + name;
        // The node is opened non-blocking, so the reader thread sees EAGAIN instead of blocking
        // after poll.
        const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // The first node that reports KEY_CAMERA is returned, and each node without it is closed
        // again.
        if (HasKeyCamera(fd)) {
            return fd;
        }
        ::close(fd);
    }
    return -1;
}

} // namespace

CStillButton::~CStillButton() {
    Close();
}

bool CStillButton::Open(const std::string& usbSysfsPath, std::function<void()> pressed) {
    // Closing first joins any earlier reader thread and releases its descriptors before they are
    // replaced.
    Close();
    if (usbSysfsPath.empty()) {
        return false;
    }
    fd_ = OpenButtonDevice(usbSysfsPath);
    if (fd_ < 0) {
        return false;
    }
    // The eventfd exists only to wake the reader's poll when Close runs.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    // The descriptors are copied into the thread by value, so the thread never reads the members
    // that Close resets.
    const int fd = fd_;
    const int wake = wakeFd_;
    thread_ = std::thread([fd, wake, pressed = std::move(pressed)] {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            const int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Any event on the wake descriptor ends the thread, even when button input is pending
            // at the same time.
            if (fds[1].revents) {
                return;
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                return; // the device went away
            }
            input_event events[16];
            const ssize_t n = ::read(fd, events, sizeof(events));
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                return;
            }
            // Only whole events are counted, and value 1 is a key press, so releases and
            // autorepeats do not call pressed.
            for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(input_event); ++i) {
                if (events[i].type == EV_KEY && events[i].code == KEY_CAMERA &&
                    events[i].value == 1 && pressed) {
                    pressed();
                }
            }
        }
    });
    return true;
}

void CStillButton::Close() {
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // Writing to the eventfd wakes the poll. The descriptors are closed only after the join,
        // so the thread never polls a closed one.
        [[maybe_unused]] ssize_t w = ::write(wakeFd_, &one, sizeof(one));
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
        wakeFd_ = -1;
    }
}

} // namespace tsl::detail
