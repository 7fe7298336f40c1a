// The virtual back-end: the plugged virtual cameras as capture devices. Each opened camera feeds
// the pipeline's appsrc from its own thread at about 15 frames per second with slightly noisy
// copies of its picture; the rest of the pipeline is the one every camera gets.

#include "CameraInternal.h"
#include "CaptureBackend.h"
#include "VirtualDevice.h"

#include <gst/app/gstappsrc.h>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tsl::detail {

namespace {

// Pushes frames of one size into one appsrc while the pipeline streams.
class CVirtualFeed {
public:
    // Takes its own reference on appsrc, which the destructor releases. The plug generation at
    // construction ties this feed to the current plug of the device.
    CVirtualFeed(std::shared_ptr<CVirtualDevice> device, GstElement* appsrc, FrameSize size)
        : device_(std::move(device)), appsrc_(GST_ELEMENT(gst_object_ref(appsrc))), size_(size),
          plugGeneration_(device_->PlugGeneration()) {}
    // Stop joins the thread first, so that the thread no longer touches appsrc_ when the reference
    // is dropped.
    ~CVirtualFeed() {
        Stop();
        gst_object_unref(appsrc_);
    }
    CVirtualFeed(const CVirtualFeed&) = delete;
    CVirtualFeed& operator=(const CVirtualFeed&) = delete;

    // False when the camera has no picture to show.
    bool Start() {
        // A thread that is already running also gives false. The first Render runs on the caller's
        // thread, so a feed without a picture never starts its loop.
        if (thread_.joinable() || !Render()) {
            return false;
        }
        stop_ = false;
        thread_ = std::thread([this] { Loop(); });
        return true;
    }
    // stop_ is set under lock_, so the waiting thread cannot miss the wakeup between checking its
    // predicate and starting to wait.
    void Stop() {
        if (!thread_.joinable()) {
            return;
        }
        {
            std::lock_guard<std::mutex> l(lock_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void SetPlaying(bool playing) { playing_.store(playing); }

private:
    // Renders the noisy variants again when the picture or the controls changed.
    bool Render() {
        CVirtualDevice::Look look;
        // With nothing changed since the last render, success depends only on whether frames
        // remain from an earlier render.
        if (!device_->LookIfChanged(renderedPicture_, renderedControls_, look)) {
            return !frames_.empty();
        }
        if (look.picture.empty()) {
            return false;
        }
        // LookIfChanged has just updated renderedPicture_. Comparing it with pictureBefore_ tells
        // a new picture apart from a control change, and only a new picture may start a slide.
        const bool newPicture = renderedPicture_ != pictureBefore_;
        pictureBefore_ = renderedPicture_;
        try {
            cv::Mat base;
            // Area averaging is used when shrinking and linear interpolation when enlarging.
            cv::resize(look.picture, base, cv::Size(size_.width, size_.height), 0, 0,
                       look.picture.cols > size_.width ? cv::INTER_AREA : cv::INTER_LINEAR);
            // A slide needs an earlier picture at the same size, so the first picture appears at
            // once.
            if (newPicture && !shown_.empty() && shown_.size() == base.size()) {
                slideFrom_ = shown_;
                slideLeft_ = kSlideFrames;
            }
            if (look.blur > 0.0) {
                cv::GaussianBlur(base, base, cv::Size(), look.blur);
            }
            // convertTo saturates, so a gain above 1 clips bright pixels at 255.
            if (look.gain != 1.0) {
                base.convertTo(base, CV_8UC3, look.gain);
            }
            std::vector<cv::Mat> variants;
            // The seed comes from both generations, so the same picture with the same controls
            // always gives the same three variants.
            cv::RNG rng(static_cast<uint64>(renderedPicture_ * 7919 + renderedControls_));
            for (int i = 0; i < 3; ++i) {
                cv::Mat noise(base.size(), CV_8UC3);
                // The integer uniform fill gives 0..4, and subtracting 2 afterwards centres the
                // noise at ±2 around the base, saturating at 0 and 255.
                rng.fill(noise, cv::RNG::UNIFORM, 0, 5);
                cv::Mat frame;
                cv::add(base, noise, frame);
                cv::subtract(frame, cv::Scalar::all(2), frame);
                variants.push_back(frame);
            }
            frames_ = std::move(variants);
            // shown_ keeps the base without noise. A later slide starts from it.
            shown_ = base;
        } catch (const cv::Exception&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void Push() {
        if (frames_.empty()) {
            return;
        }
        // A heap-allocated Mat header sharing the variant's pixels goes with the buffer, and the
        // buffer's destroy callback deletes it. That keeps the pixels alive even after Render
        // replaces frames_. The variants cycle 0, 1, 2, 0, and so on.
        auto* keep = new cv::Mat(frames_[next_++ % frames_.size()]);
        if (slideLeft_ > 0 && slideFrom_.size() == keep->size()) {
            // the new picture slides in from the top edge over the old one
            const double t =
                static_cast<double>(kSlideFrames - slideLeft_ + 1) / (kSlideFrames + 1);
            const int offset = static_cast<int>(std::lround((1.0 - t) * keep->rows));
            cv::Mat moving = slideFrom_.clone();
            if (offset < keep->rows) {
                (*keep)(cv::Rect(0, 0, keep->cols, keep->rows - offset))
                    .copyTo(moving(cv::Rect(0, offset, keep->cols, keep->rows - offset)));
            }
            *keep = moving;
            // After the last slide frame the old picture is released, and plain variants resume.
            if (--slideLeft_ == 0) {
                slideFrom_.release();
            }
        }
        const gsize bytes = keep->total() * keep->elemSize();
        // The buffer wraps the Mat's pixels without copying them. It is read-only because other
        // frames may share those pixels.
        GstBuffer* buffer =
            gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, keep->data, bytes, 0, bytes, keep,
                                        [](gpointer p) { delete static_cast<cv::Mat*>(p); });
        // Each buffer lasts one frame period. The timestamps come from appsrc's do-timestamp.
        GST_BUFFER_DURATION(buffer) = GST_SECOND / kVirtualFps;
        gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer); // takes the buffer
    }

    void Loop() {
        using clock = std::chrono::steady_clock;
        // The period is one frame at kVirtualFps, in microseconds.
        const auto period = std::chrono::microseconds(1000000 / kVirtualFps);
        auto deadline = clock::now();
        for (;;) {
            {
                std::unique_lock<std::mutex> l(lock_);
                // Sleeps until the deadline unless Stop wakes it first. A true result means stop_
                // was set.
                if (cv_.wait_until(l, deadline, [this] { return stop_; })) {
                    return;
                }
            }
            deadline += period;
            const auto now = clock::now();
            if (deadline < now) {
                deadline = now + period; // fell behind: do not burst
            }
            // The check fails after an unplug and also after a replug, because both change the
            // generation this feed started with. The loop ends with a pipeline error in either
            // case.
            if (!device_->PluggedAt(plugGeneration_)) {
                // What v4l2src does when its device vanishes: the pipeline reports the loss.
                GST_ELEMENT_ERROR(appsrc_, RESOURCE, NOT_FOUND,
                                  ("The virtual camera was unplugged."), (nullptr));
                return;
            }
            // RefreshSource checks the disk at most once a second, so calling it every frame is
            // cheap.
            device_->RefreshSource();
            // Without a picture nothing is pushed, but the loop keeps going so that a later
            // picture is picked up.
            if (!Render()) {
                continue;
            }
            // While not playing, frames are still rendered but not pushed.
            if (playing_.load()) {
                Push();
            }
        }
    }

    std::shared_ptr<CVirtualDevice> device_;
    GstElement* appsrc_ = nullptr;
    FrameSize size_;
    uint64_t plugGeneration_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::atomic<bool> playing_{false};
    // ~0 means nothing has been rendered yet, so the first LookIfChanged always reports a change.
    uint64_t renderedPicture_ = ~0ull;
    uint64_t renderedControls_ = ~0ull;
    std::vector<cv::Mat> frames_; // noisy variants of the current picture
    size_t next_ = 0;
    // A new picture slides in over a few frames, the way a hand pushes a page under the
    // camera, rather than appearing in one frame.
    static constexpr int kSlideFrames = 10;
    uint64_t pictureBefore_ = ~0ull;
    cv::Mat shown_; // the last picture at the feed's size, before noise
    cv::Mat slideFrom_;
    int slideLeft_ = 0;
};

// A capture source for a virtual camera. AddToPipeline builds an appsrc and the CVirtualFeed that
// fills it. Controls and the still button go straight to the shared device.
class CVirtualSource final : public ICaptureSource {
public:
    CVirtualSource(std::shared_ptr<CVirtualDevice> device, CameraDeviceInfo info)
        : device_(std::move(device)), info_(std::move(info)) {}
    // The device outlives the source, so the button listener is removed explicitly. Then the feed
    // thread is joined.
    ~CVirtualSource() override {
        StopStillButton();
        Stop();
    }

    const CameraDeviceInfo& Device() const override { return info_; }

    // Only the first caps structure is read, and its size becomes the size the feed renders.
    GstElement* AddToPipeline(GstBin* pipeline, const GstCaps* caps) override {
        int width = 0;
        int height = 0;
        const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
        if (!s || !gst_structure_get_int(s, "width", &width) ||
            !gst_structure_get_int(s, "height", &height) || width <= 0 || height <= 0) {
            return nullptr; // a virtual camera always streams a size of its list
        }
        GstElement* source = gst_element_factory_make("appsrc", "source");
        if (!source) {
            return nullptr;
        }
        // At most two buffers wait in the queue, and leaky-type 2 drops the oldest when it is
        // full, so a slow pipeline still gets recent frames. is-live with time format and
        // do-timestamp makes appsrc stamp each buffer as it arrives.
        g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE,
                     "do-timestamp", TRUE, "max-buffers", static_cast<guint64>(2), "leaky-type",
                     2 /* drop the oldest */, nullptr);
        gst_bin_add(pipeline, source);
        // A feed from an earlier pipeline is stopped and destroyed before the new one replaces it.
        Stop();
        feed_ = std::make_unique<CVirtualFeed>(device_, source, FrameSize{width, height});
        return source;
    }
    // Fails if AddToPipeline has not succeeded or the camera has no picture.
    bool Start() override { return feed_ && feed_->Start(); }
    void SetStreaming(bool streaming) override {
        if (feed_) {
            feed_->SetPlaying(streaming);
        }
    }
    // Destroying the feed joins its thread and releases its appsrc reference.
    void Stop() override { feed_.reset(); }

    int ControlRange(CameraProperty property, CameraControlRange& range) override {
        return device_->ControlRange(property, range);
    }
    int ControlGet(CameraProperty property, long& value, long& flags) override {
        return device_->ControlGet(property, value, flags);
    }
    int ControlSet(CameraProperty property, long value, long flags) override {
        return device_->ControlSet(property, value, flags);
    }
    std::vector<V4l2ControlInfo> ListControls() override { return device_->ListControls(); }
    int SetControl(uint32_t id, int64_t value) override { return device_->SetControl(id, value); }

    // A source keeps one listener, so any earlier one is removed first. The result is always true.
    bool ListenStillButton(std::function<void()> pressed) override {
        StopStillButton();
        buttonListener_ = device_->AddButtonListener(std::move(pressed));
        return true;
    }
    void StopStillButton() override {
        if (buttonListener_ >= 0) {
            device_->RemoveButtonListener(buttonListener_);
            buttonListener_ = -1;
        }
    }

private:
    std::shared_ptr<CVirtualDevice> device_;
    CameraDeviceInfo info_;
    std::unique_ptr<CVirtualFeed> feed_;
    int buttonListener_ = -1;
};

class CVirtualBackend final : public ICaptureBackend {
public:
    // Only plugged cameras are listed, because Info fails for an unplugged one.
    std::vector<CameraDeviceInfo> EnumerateDevices() override {
        std::vector<CameraDeviceInfo> out;
        for (const auto& device : VirtualDevices()) {
            CameraDeviceInfo info;
            if (device->Info(info)) {
                out.push_back(std::move(info));
            }
        }
        return out;
    }
    bool Handles(const CameraDeviceInfo& device) const override { return device.isVirtual; }
    std::unique_ptr<ICaptureSource> Open(const CameraDeviceInfo& device) override {
        if (!device.isVirtual) {
            return nullptr;
        }
        // The lookup does not create a camera, so an unknown pair of ids gives null.
        std::shared_ptr<CVirtualDevice> virtualDevice =
            VirtualDevice(device.vendorId, device.productId);
        if (!virtualDevice || !virtualDevice->Present()) {
            return nullptr;
        }
        return std::make_unique<CVirtualSource>(std::move(virtualDevice), device);
    }
};

} // namespace

// One instance for the process, built on first use.
ICaptureBackend& VirtualBackend() {
    static CVirtualBackend backend;
    return backend;
}

} // namespace tsl::detail
