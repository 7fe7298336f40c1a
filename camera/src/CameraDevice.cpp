// The camera device: stored parameters, size and format choice, the preview worker and the
// grab filter, and the pipeline of the opened device. Which kind of device it is (V4L2 node or
// virtual camera) is the business of the capture back-end alone.

#include "camera/CameraDevice.h"

#include "CameraInternal.h"
#include "CaptureBackend.h"
#include "CapturePipeline.h"
#include "camera/DeviceList.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace tsl {

namespace fs = std::filesystem;

// Picks the entry of `list` to stream. With no requested size (both negative) it uses the stored
// index, falling back to 0 when that index is out of range. Otherwise it picks the entry whose
// area is closest to the requested area, and the earlier entry wins a tie. For example, with
// 640x480, 1280x720 and 1920x1080 and a request of 1280x960 (1228800), the differences are 921600,
// 307200 and 844800, so it returns 1. It returns -1 for an empty list.
int ChooseResolutionIndex(const std::vector<FrameSize>& list, int resolutionIndex,
                          int requestedWidth, int requestedHeight) {
    if (list.empty()) {
        return -1;
    }
    if (requestedWidth < 0 && requestedHeight < 0) {
        return resolutionIndex < 0 || resolutionIndex >= static_cast<int>(list.size())
                   ? 0
                   : resolutionIndex;
    }
    const long long wanted = static_cast<long long>(requestedWidth) * requestedHeight;
    // An entry must come closer than this to win; when none does, index 0 is returned.
    long long best = 100000000;
    int winner = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        const long long area = static_cast<long long>(list[i].width) * list[i].height;
        const long long diff = area > wanted ? area - wanted : wanted - area;
        if (diff < best) {
            best = diff;
            winner = static_cast<int>(i);
        }
    }
    return winner;
}

// Only caps of exactly `size` count. BGR beats everything, then YUY2, then MJPEG; Other is
// returned when none of the three is offered at that size.
StreamFormat ChooseStreamFormat(const CameraDeviceInfo& device, const FrameSize& size) {
    bool yuy2 = false;
    bool mjpeg = false;
    bool bgr = false;
    double yuy2Fps = 0.0;
    for (const StreamCaps& c : device.caps) {
        if (!(c.size == size)) {
            continue;
        }
        switch (c.format) {
        case StreamFormat::Yuy2:
            yuy2 = true;
            yuy2Fps = std::max(yuy2Fps, c.maxFps);
            break;
        case StreamFormat::Mjpeg:
            mjpeg = true;
            break;
        case StreamFormat::Bgr:
            bgr = true;
            break;
        default:
            break;
        }
    }
    if (bgr) {
        return StreamFormat::Bgr;
    }
    if (yuy2) {
        // A fluid live view needs about 10 frames per second; raw 5 MP over USB 2.0 gives 2-3.
        return (mjpeg && yuy2Fps > 0.0 && yuy2Fps < 10.0) ? StreamFormat::Mjpeg
                                                          : StreamFormat::Yuy2;
    }
    return mjpeg ? StreamFormat::Mjpeg : StreamFormat::Other;
}

// A value outside the range switches the control to automatic and is passed on unchanged. A value
// inside is snapped down onto the grid that starts at the minimum. For example, with minimum -13
// and step 2, the value -10 gives -13 + 2 * (3 / 2) = -11, set as manual. A step of zero or less
// counts as 1.
void MapControlValue(const CameraControlRange& range, long value, long& mapped, long& flags) {
    if (value < range.minimum || value > range.maximum) {
        mapped = value;
        flags = kControlAuto;
        return;
    }
    const long step = range.step > 0 ? range.step : 1;
    mapped = range.minimum + step * ((value - range.minimum) / step);
    flags = kControlManual;
}

// Everything the device keeps between builds. TeardownGraph clears the opened device and the ids;
// size, rotation and overlay settings survive.
struct CCameraDevice::Impl {
    // owner links
    INotifier* notifier = nullptr;
    // Kept here so that a preview worker created later by MakePreview gets it.
    CShowVideoThread::RasterReadyCallback rasterReady;
    std::function<void()> stillCallback;
    std::function<void()> lostCallback;
    std::mutex callbackLock; // guards the three callbacks (read on camera threads)

    // stored parameters
    std::string vendorId;
    std::string productId;
    int deviceIndex = 0;
    bool stillEnabled = false;
    // Set by BuildGraph and not cleared by TeardownGraph; size changes rebuild only while it is
    // set and a pipeline exists.
    bool graphRequested = false;
    // -1/-1 means "use resolutionIndex". After a successful size choice they hold the exact size
    // of the chosen entry.
    int requestedWidth = -1;
    int requestedHeight = -1;
    int resolutionIndex = 0;
    Rect previewRect;
    int rotation = 0;
    bool overlayOn = false;
    bool overlayMulti = false;

    // the opened device
    CameraDeviceInfo device;
    bool haveDevice = false;
    std::unique_ptr<detail::ICaptureSource> source;
    StreamFormat format = StreamFormat::Other;
    // Read by the next BuildGraph to override ChooseStreamFormat; Run clears it after that
    // rebuild.
    bool forceFormat = false; // fallback after a bandwidth refusal
    StreamFormat forcedFormat = StreamFormat::Other;

    // frames: pipeline -> grab filter -> preview worker
    std::unique_ptr<CGrabDataFilter> grab;
    std::unique_ptr<CShowVideoThread> preview;
    std::unique_ptr<detail::CCapturePipeline> pipeline;
    // Atomic because the pipeline's loss callback sets it from another thread.
    std::atomic<bool> lost{false};

    // recording
    int recordState = kRecordNone;
    // The last finished recording, kept after its pipeline is gone.
    std::string recordedFile;

    void Message(const std::string& text) {
        if (notifier) {
            notifier->Message(text);
        }
    }

    // Calls one of the owner's callbacks outside the lock that guards it.
    void Fire(const std::function<void()>& slot) {
        // The callback is copied under the lock and called outside it, so a callback may call the
        // setters (which take the same lock) without deadlocking.
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(callbackLock);
            callback = slot;
        }
        if (callback) {
            callback();
        }
    }

    // The stream the pipeline opens: the chosen size and format at the highest rate offered.
    detail::CCapturePipeline::Stream ChosenStream() const {
        detail::CCapturePipeline::Stream stream;
        stream.size = {requestedWidth, requestedHeight};
        stream.format = format;
        for (const StreamCaps& c : device.caps) {
            if (c.size == stream.size && c.format == format) {
                // Several caps entries can match; the highest maxFps wins.
                stream.fps = std::max(stream.fps, c.maxFps);
            }
        }
        return stream;
    }

    // A new pipeline for the opened device; false with a reason.
    bool CreatePipeline(const std::string& recordTemp, const std::string& recordTarget,
                        bool withAudio, std::string& problem) {
        // The old pipeline goes first, so its recording is finished and its file name saved.
        DestroyPipeline();
        // The flag is set before the owner's callback runs, so DeviceLost() already reports true
        // inside it.
        pipeline = std::make_unique<detail::CCapturePipeline>(*source, *grab, [this] {
            lost = true;
            Fire(lostCallback);
        });
        // Empty record paths build a preview-only pipeline.
        return pipeline->Create(ChosenStream(), recordTemp, recordTarget, withAudio, problem);
    }

    void DestroyPipeline() {
        if (!pipeline) {
            return;
        }
        pipeline->Destroy(); // finishes or discards a recording
        // Read before reset, because the name lives in the pipeline.
        if (!pipeline->RecordedFile().empty()) {
            recordedFile = pipeline->RecordedFile();
        }
        pipeline.reset();
    }

    // The preview worker must start before the grab filter is made. On failure neither object
    // exists. The two are then linked to each other in both directions.
    bool MakePreview() {
        preview = std::make_unique<CShowVideoThread>();
        {
            std::lock_guard<std::mutex> lock(callbackLock);
            preview->SetRasterReadyCallback(rasterReady);
        }
        if (!preview->Start()) {
            preview.reset();
            return false;
        }
        grab = std::make_unique<CGrabDataFilter>();
        grab->SetPreviewThread(preview.get());
        preview->SetGrabData(grab.get());
        return true;
    }

    // The mutual links are cleared before either object is destroyed.
    void DestroyPreview() {
        if (preview) {
            preview->SetGrabData(nullptr);
        }
        if (grab) {
            grab->SetPreviewThread(nullptr);
        }
        preview.reset();
        grab.reset();
    }

    // Releases the pipeline, the preview worker and the device (ids and sizes are kept).
    void CloseDevice() {
        if (source) {
            // The still button stops first so no press fires while the pipeline is being torn
            // down.
            source->StopStillButton();
        }
        DestroyPipeline();
        DestroyPreview();
        source.reset();
        haveDevice = false;
        device = CameraDeviceInfo();
    }

    // After a bandwidth refusal: MJPEG at the same size, else the next smaller size.
    bool PickFallback(std::string& description) {
        // First choice: when streaming YUY2 and the device offers MJPEG at the current size, force
        // MJPEG for the next build. Otherwise take the largest size whose area is strictly smaller
        // than the current one. For example, from 2592x1944 among 2592x1944, 1920x1080 and
        // 1280x720, it picks 1920x1080. It returns false when no size is smaller.
        const FrameSize current{requestedWidth, requestedHeight};
        if (format == StreamFormat::Yuy2) {
            for (const StreamCaps& c : device.caps) {
                if (c.size == current && c.format == StreamFormat::Mjpeg) {
                    forceFormat = true;
                    forcedFormat = StreamFormat::Mjpeg;
                    description = "MJPEG " + std::to_string(current.width) + "x" +
                                  std::to_string(current.height);
                    return true;
                }
            }
        }
        const std::vector<FrameSize> list = device.ResolutionList();
        const long long area = static_cast<long long>(current.width) * current.height;
        int best = -1;
        long long bestArea = 0;
        for (size_t i = 0; i < list.size(); ++i) {
            const long long a = static_cast<long long>(list[i].width) * list[i].height;
            if (a < area && a > bestArea) {
                best = static_cast<int>(i);
                bestArea = a;
            }
        }
        if (best < 0) {
            return false;
        }
        // The smaller size chooses its own format, and the size is given by index, so the
        // requested size is reset.
        forceFormat = false;
        resolutionIndex = best;
        requestedWidth = -1;
        requestedHeight = -1;
        description = std::to_string(list[best].width) + "x" + std::to_string(list[best].height);
        return true;
    }
};

CCameraDevice::CCameraDevice() : impl_(std::make_unique<Impl>()) {
    // The result is ignored here; BuildGraph checks it again and reports failure.
    detail::EnsureGstreamer();
}

CCameraDevice::~CCameraDevice() {
    TeardownGraph();
}

void CCameraDevice::SetNotifier(INotifier* notifier) {
    impl_->notifier = notifier;
}

void CCameraDevice::SetRasterReadyCallback(CShowVideoThread::RasterReadyCallback callback) {
    std::lock_guard<std::mutex> lock(impl_->callbackLock);
    impl_->rasterReady = callback;
    if (impl_->preview) {
        impl_->preview->SetRasterReadyCallback(std::move(callback));
    }
}

void CCameraDevice::SetStillCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(impl_->callbackLock);
    impl_->stillCallback = std::move(callback);
}

void CCameraDevice::SetDeviceLostCallback(std::function<void()> callback) {
    std::lock_guard<std::mutex> lock(impl_->callbackLock);
    impl_->lostCallback = std::move(callback);
}

// Order matters: tear down, store the ids, check GStreamer, look up and open the device, choose
// the size and format, make the preview (the pipeline needs its grab filter), then build, open and
// watch the pipeline, and finally the still button. Every failure tears everything down again.
int CCameraDevice::BuildGraph(const std::string& vendorId, const std::string& productId,
                              bool stillEnabled, int deviceIndex) {
    Impl& d = *impl_;
    if (vendorId.empty() || productId.empty()) {
        return camres::kNullArgument;
    }
    // This clears the stored ids, so the arguments must not refer to them; callers pass copies.
    TeardownGraph();
    d.vendorId = vendorId;
    d.productId = productId;
    d.deviceIndex = deviceIndex;
    d.stillEnabled = stillEnabled;
    d.graphRequested = true;
    d.lost = false;

    if (!detail::EnsureGstreamer() || !detail::HasElementFactory("videoconvert") ||
        !detail::HasElementFactory("appsink")) {
        d.Message("Failed to get video interfaces!");
        TeardownGraph();
        return camres::kInterfaces;
    }
    CameraDeviceInfo info;
    if (!FindDevice(vendorId, productId, deviceIndex, info)) {
        TeardownGraph();
        return camres::kNotFound;
    }
    // BackendFor picks the V4L2 or virtual back-end for the device found.
    d.source = detail::BackendFor(info).Open(info);
    if (!d.source) {
        TeardownGraph(); // gone between the look-up and the opening
        return camres::kNotFound;
    }
    d.device = info;
    d.haveDevice = true;

    // Stream size and format.
    const std::vector<FrameSize> list = info.ResolutionList();
    const int chosen =
        ChooseResolutionIndex(list, d.resolutionIndex, d.requestedWidth, d.requestedHeight);
    if (chosen >= 0) {
        // Only an explicit size request moves the stored index to the closest entry.
        if (d.requestedWidth >= 0 || d.requestedHeight >= 0) {
            d.resolutionIndex = chosen;
        }
        d.requestedWidth = list[chosen].width;
        d.requestedHeight = list[chosen].height;
        d.format = ChooseStreamFormat(info, list[chosen]);
        if (d.forceFormat) {
            d.format = d.forcedFormat;
        }
    } else {
        // Without any listed size a V4L2 node is still streamed as it is, but a virtual camera
        // counts as not found.
        d.format = StreamFormat::Other; // the device keeps its current format
        if (info.isVirtual) {
            TeardownGraph();
            return camres::kNotFound;
        }
    }

    if (!d.MakePreview()) {
        d.Message("Failed to get video interfaces!");
        TeardownGraph();
        return camres::kInterfaces;
    }
    std::string problem;
    if (!d.CreatePipeline({}, {}, false, problem) || !d.pipeline->Open()) {
        // Opening the device now tells a busy or unreadable device apart from one that works.
        d.Message("Can't build the graph");
        TeardownGraph();
        return camres::kBuildFailed;
    }
    d.pipeline->Watch();
    // The handler runs on a device thread and reaches the owner's callback through Fire.
    if (stillEnabled && !d.source->ListenStillButton([&d] { d.Fire(d.stillCallback); })) {
        TeardownGraph();
        return camres::kStillFailed;
    }
    return camres::kOk;
}

// Keeps graphRequested, resolutionIndex, the requested size, rotation and overlay, so a later
// BuildGraph or Run restores them.
void CCameraDevice::TeardownGraph() {
    Impl& d = *impl_;
    d.CloseDevice();
    d.recordState = kRecordNone;
    d.deviceIndex = 0;
    d.vendorId.clear();
    d.productId.clear();
}

// It makes up to six start attempts. A StartStreaming result of 1 is success. A result of 2
// (bandwidth refusal) triggers a fallback and a rebuild, but not while a recording is prepared or
// running. Any other result fails at once.
bool CCameraDevice::Run() {
    Impl& d = *impl_;
    if (!d.pipeline || DeviceLost()) {
        return false;
    }
    if (d.pipeline->Playing()) {
        return true;
    }
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int r = d.pipeline->StartStreaming();
        if (r == 1) {
            return true;
        }
        std::string fallback;
        if (r != 2 || d.recordState != kRecordNone || !d.PickFallback(fallback)) {
            return false;
        }
        d.Message("The camera cannot deliver " + std::to_string(d.requestedWidth) + "x" +
                  std::to_string(d.requestedHeight) + " over this USB connection; using " +
                  fallback + " instead.");
        // Rebuild with the fallback, keeping what the owner set on the preview.
        int l = -1, t = -1, rr = -1, b = -1;
        // BuildGraph replaces the preview worker, so its rotation and crop margins are read first
        // and applied to the new one.
        const int rotation = d.preview ? d.preview->Rotation() : 0;
        if (d.preview) {
            d.preview->GetCropMargins(l, t, rr, b);
        }
        // Copied because BuildGraph's teardown clears the stored ids.
        const std::string vid = d.vendorId, pid = d.productId;
        const int index = d.deviceIndex;
        const bool still = d.stillEnabled;
        const int built = BuildGraph(vid, pid, still, index);
        // The forced format has been used by this build; later rebuilds choose freely again.
        d.forceFormat = false;
        if (built != camres::kOk) {
            return false;
        }
        // -1 means the margins were not read (no preview existed).
        if (l >= 0) {
            d.preview->SetCropMargins(l, t, rr, b);
        }
        d.preview->SetRotation(rotation);
        // Overlay settings come from the stored values, not from the old worker.
        d.preview->SetOverlay(d.overlayMulti, d.overlayOn);
    }
    return false;
}

// Only pauses the existing pipeline; Run can start it again without a rebuild.
bool CCameraDevice::Stop() {
    Impl& d = *impl_;
    if (!d.pipeline) {
        return false;
    }
    d.pipeline->Stop();
    return true;
}

bool CCameraDevice::IsBuilt() const {
    return impl_->pipeline != nullptr;
}
bool CCameraDevice::IsRunning() const {
    return impl_->pipeline && impl_->pipeline->Playing();
}
bool CCameraDevice::DeviceLost() const {
    return impl_->lost.load() || (impl_->pipeline && impl_->pipeline->Lost());
}

// Uses the opened device when there is one, otherwise looks it up again by the stored ids.
int CCameraDevice::GetResolutionCount() {
    Impl& d = *impl_;
    CameraDeviceInfo info;
    if (d.haveDevice) {
        info = d.device;
    } else if (d.vendorId.empty() || d.productId.empty() ||
               !FindDevice(d.vendorId, d.productId, d.deviceIndex, info)) {
        return camres::kNoDevice;
    }
    if (info.caps.empty()) {
        return camres::kNoCaps;
    }
    return static_cast<int>(info.ResolutionList().size());
}

int CCameraDevice::GetResolution(int index, int& width, int& height) {
    Impl& d = *impl_;
    CameraDeviceInfo info;
    if (d.haveDevice) {
        info = d.device;
    } else if (d.vendorId.empty() || d.productId.empty() ||
               !FindDevice(d.vendorId, d.productId, d.deviceIndex, info)) {
        return camres::kNoDevice;
    }
    if (info.caps.empty()) {
        return camres::kNoCaps;
    }
    // The index is checked against the raw caps count before the size list is built.
    if (index >= static_cast<int>(info.caps.size())) {
        return camres::kIndexPastCaps;
    }
    const std::vector<FrameSize> list = info.ResolutionList();
    if (index < 0 || index >= static_cast<int>(list.size())) {
        return camres::kNoSuchEntry;
    }
    width = list[index].width;
    height = list[index].height;
    return camres::kOk;
}

// The same index returns kOk without a rebuild. A new index clears the requested size so that the
// index decides, and it rebuilds only when a graph is built and was requested.
int CCameraDevice::SetResolutionIndex(int index) {
    Impl& d = *impl_;
    if (index == d.resolutionIndex) {
        return camres::kOk;
    }
    d.resolutionIndex = index;
    d.requestedWidth = -1;
    d.requestedHeight = -1;
    if (d.pipeline && d.graphRequested && !d.vendorId.empty() && !d.productId.empty()) {
        return BuildGraph(std::string(d.vendorId), std::string(d.productId), d.stillEnabled,
                          d.deviceIndex);
    }
    return camres::kOk;
}

int CCameraDevice::ResolutionIndex() const {
    return impl_->resolutionIndex;
}

// Passing -1/-1 hands the choice back to resolutionIndex. It rebuilds under the same conditions as
// SetResolutionIndex.
int CCameraDevice::SetRequestedSize(int width, int height) {
    Impl& d = *impl_;
    if (width == d.requestedWidth && height == d.requestedHeight) {
        return camres::kOk;
    }
    d.requestedWidth = width;
    d.requestedHeight = height;
    if (d.pipeline && d.graphRequested && !d.vendorId.empty() && !d.productId.empty()) {
        return BuildGraph(std::string(d.vendorId), std::string(d.productId), d.stillEnabled,
                          d.deviceIndex);
    }
    return camres::kOk;
}

void CCameraDevice::GetCurrentSize(int& width, int& height) const {
    width = impl_->requestedWidth;
    height = impl_->requestedHeight;
}

StreamFormat CCameraDevice::CurrentFormat() const {
    return impl_->format;
}

void CCameraDevice::SetPreviewRect(const Rect& rect) {
    impl_->previewRect = rect;
}
Rect CCameraDevice::PreviewRect() const {
    return impl_->previewRect;
}

bool CCameraDevice::SetRotation(int degrees) {
    Impl& d = *impl_;
    if (degrees % 90 != 0) {
        return false;
    }
    // Normalizes into 0..270, for example -90 gives 270 and 450 gives 90. Without a preview worker
    // the value is only stored.
    d.rotation = ((degrees % 360) + 360) % 360;
    return d.preview ? d.preview->SetRotation(d.rotation) : true;
}

int CCameraDevice::Rotation() const {
    return impl_->preview ? impl_->preview->Rotation() : impl_->rotation;
}

cv::Mat CCameraDevice::GetCurrentFrame() const {
    return impl_->preview ? impl_->preview->GetCurrentFrame() : cv::Mat();
}

// Margins are not stored: without a preview worker this returns false, and the next worker starts
// without them.
bool CCameraDevice::SetCropMargins(int left, int top, int right, int bottom) {
    return impl_->preview ? impl_->preview->SetCropMargins(left, top, right, bottom) : false;
}

void CCameraDevice::SetOverlay(bool multi, bool on) {
    Impl& d = *impl_;
    d.overlayOn = on;
    if (on) {
        // Multi mode is stored only when switching on, so switching off keeps the last mode.
        d.overlayMulti = multi;
    }
    if (d.preview) {
        d.preview->SetOverlay(multi, on);
    }
}

bool CCameraDevice::OverlayOn() const {
    return impl_->overlayOn;
}

CShowVideoThread* CCameraDevice::PreviewThread() const {
    return impl_->preview.get();
}

int CCameraDevice::GetCameraControlRange(CameraProperty property, CameraControlRange& range) {
    Impl& d = *impl_;
    return d.source ? d.source->ControlRange(property, range) : camres::kNoGraph;
}

int CCameraDevice::GetCameraControl(CameraProperty property, long& value, long& flags) {
    Impl& d = *impl_;
    return d.source ? d.source->ControlGet(property, value, flags) : camres::kNoGraph;
}

// The range is read first: a value outside it, such as 0 for an exposure range of -13 to -1,
// switches the control to automatic. kNoGraph comes back when no device is open.
int CCameraDevice::SetCameraControl(CameraProperty property, long value) {
    Impl& d = *impl_;
    CameraControlRange range;
    const int r = GetCameraControlRange(property, range);
    if (r != camres::kOk) {
        return r;
    }
    long mapped = 0;
    long flags = 0;
    MapControlValue(range, value, mapped, flags);
    return d.source->ControlSet(property, mapped, flags);
}

std::vector<V4l2ControlInfo> CCameraDevice::ListControls() {
    Impl& d = *impl_;
    return d.source ? d.source->ListControls() : std::vector<V4l2ControlInfo>();
}

int CCameraDevice::SetControlValue(uint32_t id, int64_t value) {
    Impl& d = *impl_;
    return d.source ? d.source->SetControl(id, value) : camres::kNoGraph;
}

// Rebuilds the graph when the ids, index or device differ, when a recording state is already set,
// or when no pipeline exists, but only if a graph was requested before. It then stops the preview,
// checks the encoders and muxer, creates the temporary file and starts a recording pipeline, with
// audio first and then without.
int CCameraDevice::PrepareRecording(int deviceIndex, const std::string& vendorId,
                                    const std::string& productId, const std::string& fileName,
                                    int resolutionIndex) {
    Impl& d = *impl_;
    if (d.vendorId != vendorId || d.productId != productId || d.deviceIndex != deviceIndex ||
        d.resolutionIndex != resolutionIndex || d.recordState != kRecordNone || !d.pipeline) {
        const bool requested = d.graphRequested;
        const bool still = d.stillEnabled;
        TeardownGraph();
        // The pipeline is gone after the teardown, so this only stores the index and clears the
        // requested size.
        SetResolutionIndex(resolutionIndex);
        if (!requested || BuildGraph(vendorId, productId, still, deviceIndex) != camres::kOk) {
            TeardownGraph();
            return camres::kRecordGraph;
        }
    }
    Stop();
    if (!detail::HasElementFactory("x264enc") && !detail::HasElementFactory("jpegenc")) {
        return camres::kRecordEncoder;
    }
    if (!detail::HasElementFactory("avimux") || !detail::HasElementFactory("tee") ||
        !detail::HasElementFactory("valve") || fileName.empty()) {
        return camres::kRecordFile;
    }
    // The temporary file lives in the target folder so that the final rename stays there.
    const fs::path target(fileName);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // For example, "/videos/scan.avi" gives the hidden pattern "/videos/.scan.XXXXXX".
    std::string pattern = (folder / ("." + target.stem().string() + ".XXXXXX")).string();
    // mkostemp rewrites the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        return camres::kRecordFile;
    }
    // mkostemp creates 0600; a video gets the permissions of any other file the user writes.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    ::close(fd);
    const std::string temp(buffer.data());

    d.recordedFile.clear();
    for (int withAudio = 1; withAudio >= 0; --withAudio) {
        // Reset on every attempt so that a failed attempt leaves no stale state.
        d.recordState = kRecordNone;
        std::string problem;
        if (!d.CreatePipeline(temp, fileName, withAudio != 0, problem)) {
            continue;
        }
        d.pipeline->Watch();
        if (d.pipeline->StartStreaming() == 1) {
            d.recordState = kRecordReady;
            return camres::kOk;
        }
    }
    // Both attempts failed: the pipeline and the empty temporary file are removed.
    d.DestroyPipeline();
    ::unlink(temp.c_str());
    return camres::kRecordFile;
}

// Only a prepared recording can start. A failed start leaves kRecordFailed, which StartRecording
// does not accept again until a new PrepareRecording.
bool CCameraDevice::StartRecording() {
    Impl& d = *impl_;
    if (d.recordState != kRecordReady || !d.pipeline) {
        return false;
    }
    if (!d.pipeline->StartRecording()) {
        d.recordState = kRecordFailed;
        return false;
    }
    d.recordState = kRecordRunning;
    return true;
}

bool CCameraDevice::StopRecording() {
    Impl& d = *impl_;
    if (!d.pipeline) {
        return false;
    }
    // The whole device is closed, not just the recording. The ids stay, but Run returns false
    // until BuildGraph runs again.
    d.CloseDevice(); // finishes or discards the file
    d.recordState = kRecordNone;
    return true;
}

int CCameraDevice::RecordState() const {
    return impl_->recordState;
}
// While the pipeline lives its file name is current; afterwards the one saved by DestroyPipeline
// is returned.
std::string CCameraDevice::RecordedFile() const {
    const Impl& d = *impl_;
    if (d.pipeline && !d.pipeline->RecordedFile().empty()) {
        return d.pipeline->RecordedFile();
    }
    return d.recordedFile;
}

// After CloseDevice this is an empty CameraDeviceInfo.
const CameraDeviceInfo& CCameraDevice::Device() const {
    return impl_->device;
}
std::string CCameraDevice::VendorId() const {
    return impl_->vendorId;
}
std::string CCameraDevice::ProductId() const {
    return impl_->productId;
}
int CCameraDevice::DeviceIndex() const {
    return impl_->deviceIndex;
}

} // namespace tsl
