#include "camera/CameraDevice.h"

#include "CameraInternal.h"
#include "camera/DeviceList.h"

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

namespace tsl {

namespace fs = std::filesystem;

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

namespace {

// Places the finished temporary file at `target` without replacing anything: the first free
// name of target, target_1, target_2, ... Returns the final path or "".
std::string PlaceWithoutReplacing(const std::string& temp, const std::string& target) {
    const fs::path t(target);
    for (int n = 0; n < 1000; ++n) {
        fs::path candidate = t;
        if (n > 0) {
            candidate = t.parent_path() /
                        (t.stem().string() + "_" + std::to_string(n) + t.extension().string());
        }
        const std::string c = candidate.string();
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, c.c_str(), RENAME_NOREPLACE) == 0) {
            return c;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL && errno != ENOSYS) {
            return {};
        }
        // File systems without no-replace renames: a hard link fails on an existing name.
        if (::link(temp.c_str(), c.c_str()) == 0) {
            ::unlink(temp.c_str());
            return c;
        }
        if (errno == EEXIST) {
            continue;
        }
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            continue;
        }
        if (::rename(temp.c_str(), c.c_str()) == 0) {
            return c;
        }
        return {};
    }
    return {};
}

bool IsBandwidthError(const GError* error, const std::string& debug) {
    if (!error) {
        return false;
    }
    if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT)) {
        return true;
    }
    const std::string text = std::string(error->message ? error->message : "") + " " + debug;
    return text.find("No space left") != std::string::npos ||
           text.find("ENOSPC") != std::string::npos;
}

// A JPEG frame is whole when it starts with SOI and ends with EOI (trailing zero padding of
// UVC payloads is allowed).
bool JpegFrameWhole(const uint8_t* data, size_t size) {
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    size_t end = size;
    for (size_t k = 0; k < 4096 && end > 2 && data[end - 1] == 0; ++k) {
        --end;
    }
    return end >= 4 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
}

GstPadProbeReturn DropBrokenJpeg(GstPad*, GstPadProbeInfo* info, gpointer) {
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (!buffer) {
        return GST_PAD_PROBE_OK;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        return GST_PAD_PROBE_DROP;
    }
    const bool whole = JpegFrameWhole(map.data, map.size);
    gst_buffer_unmap(buffer, &map);
    return whole ? GST_PAD_PROBE_OK : GST_PAD_PROBE_DROP;
}

GstElement* Make(const char* factory, const char* name = nullptr) {
    return gst_element_factory_make(factory, name);
}

bool HasFactory(const char* name) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) {
        return false;
    }
    gst_object_unref(f);
    return true;
}

// The default audio input, or nullptr when there is none.
GstElement* MakeAudioSource() {
    GstDeviceMonitor* monitor = gst_device_monitor_new();
    gst_device_monitor_add_filter(monitor, "Audio/Source", nullptr);
    GList* devices = gst_device_monitor_get_devices(monitor);
    GstDevice* chosen = nullptr;
    for (GList* l = devices; l; l = l->next) {
        GstDevice* d = GST_DEVICE(l->data);
        GstStructure* props = gst_device_get_properties(d);
        gboolean isDefault = FALSE;
        if (props) {
            gst_structure_get_boolean(props, "is-default", &isDefault);
            gst_structure_free(props);
        }
        if (!chosen || isDefault) {
            chosen = d;
        }
    }
    GstElement* element = chosen ? gst_device_create_element(chosen, "audiosrc") : nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return element;
}

int64_t GstFraction(double fps, int& num, int& den) {
    gst_util_double_to_fraction(fps, &num, &den);
    return 0;
}

} // namespace

struct CCameraDevice::Impl {
    // owner links
    INotifier* notifier = nullptr;
    CShowVideoThread::RasterReadyCallback rasterReady;
    std::function<void()> stillCallback;
    std::function<void()> lostCallback;
    std::mutex callbackLock; // guards the three callbacks (read on camera threads)

    // stored parameters
    std::string vendorId;
    std::string productId;
    int deviceIndex = 0;
    bool stillEnabled = false;
    bool graphRequested = false;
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
    StreamFormat format = StreamFormat::Other;
    bool forceFormat = false; // fallback after a bandwidth refusal
    StreamFormat forcedFormat = StreamFormat::Other;

    // pipeline
    GstElement* pipeline = nullptr;
    GstElement* tee = nullptr;
    GstElement* recordQueue = nullptr;
    GstElement* audioQueue = nullptr;
    GstElement* videoValve = nullptr;
    GstElement* audioValve = nullptr;
    GstElement* fileSink = nullptr;
    std::unique_ptr<detail::CVirtualFeed> feed;
    std::unique_ptr<CGrabDataFilter> grab;
    std::unique_ptr<CShowVideoThread> preview;
    detail::CStillButton button;
    int virtualButtonId = -1;
    std::thread busThread;
    GstBus* bus = nullptr;
    std::atomic<bool> busQuit{false};
    std::mutex stateLock; // pipeline state changes and the end of a recording
    std::atomic<bool> playing{false};
    std::atomic<bool> lost{false};

    // start-up handshake of Run
    std::mutex runLock;
    std::condition_variable runCv;
    bool runPending = false;
    bool runError = false;
    bool runBandwidth = false;
    std::string runMessage;
    std::atomic<bool> firstFrame{false};

    // recording
    int recordState = kRecordNone;
    std::string recordTarget;
    std::string recordTemp;
    std::string recordedFile;
    bool recordFinished = false; // the file is complete and placed (or discarded)
    std::mutex eosLock;
    std::condition_variable eosCv;
    bool eosSeen = false;

    void Message(const std::string& text) {
        if (notifier) {
            notifier->Message(text);
        }
    }

    static GstFlowReturn OnNewSample(GstAppSink* sink, gpointer user) {
        auto* impl = static_cast<Impl*>(user);
        GstSample* sample = gst_app_sink_pull_sample(sink);
        if (!sample) {
            return GST_FLOW_EOS;
        }
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstVideoInfo info;
        if (caps && buffer && gst_video_info_from_caps(&info, caps)) {
            GstVideoFrame frame;
            if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
                impl->grab->Receive(
                    static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
                    GST_VIDEO_FRAME_WIDTH(&frame), GST_VIDEO_FRAME_HEIGHT(&frame),
                    static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0)));
                gst_video_frame_unmap(&frame);
                if (!impl->firstFrame.exchange(true)) {
                    std::lock_guard<std::mutex> lock(impl->runLock);
                    impl->runCv.notify_all();
                }
            }
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    }

    static GstPadProbeReturn OnFileSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer user) {
        auto* impl = static_cast<Impl*>(user);
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
            std::lock_guard<std::mutex> lock(impl->eosLock);
            impl->eosSeen = true;
            impl->eosCv.notify_all();
        }
        return GST_PAD_PROBE_OK;
    }

    // Builds the pipeline for the chosen size and format. With `record`, a tee feeds a second
    // branch (valve closed) into the encoder, the AVI muxer and a file sink writing `recordTemp`.
    bool CreatePipeline(bool record, bool withAudio, std::string& problem) {
        pipeline = gst_pipeline_new("camera");
        GstElement* source = nullptr;
        if (device.isVirtual) {
            source = Make("appsrc", "source");
        } else {
            source = Make("v4l2src", "source");
        }
        GstElement* filter = Make("capsfilter", "sourcecaps");
        GstElement* convert = Make("videoconvert", "convert");
        GstElement* bgr = Make("capsfilter", "bgrcaps");
        GstElement* sink = Make("appsink", "sink");
        GstElement* decoder = nullptr;
        if (format == StreamFormat::Mjpeg) {
            decoder = Make("jpegdec", "decoder");
        }
        if (!pipeline || !source || !filter || !convert || !bgr || !sink ||
            (format == StreamFormat::Mjpeg && !decoder)) {
            for (GstElement* e : {source, filter, convert, bgr, sink, decoder}) {
                if (e) {
                    gst_object_unref(gst_object_ref_sink(e));
                }
            }
            problem = "elements";
            return false;
        }
        gst_bin_add_many(GST_BIN(pipeline), source, filter, convert, bgr, sink, nullptr);
        if (decoder) {
            gst_bin_add(GST_BIN(pipeline), decoder);
            if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "max-errors")) {
                g_object_set(decoder, "max-errors", -1, nullptr); // drop broken frames, go on
            }
            GstPad* pad = gst_element_get_static_pad(decoder, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, DropBrokenJpeg, nullptr, nullptr);
            gst_object_unref(pad);
        }

        const int width = requestedWidth;
        const int height = requestedHeight;
        double fps = 0.0;
        for (const StreamCaps& c : device.caps) {
            if (c.size.width == width && c.size.height == height && c.format == format) {
                fps = std::max(fps, c.maxFps);
            }
        }
        GstCaps* caps = nullptr;
        if (width > 0 && height > 0) {
            switch (format) {
            case StreamFormat::Yuy2:
                caps =
                    gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width",
                                        G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
                break;
            case StreamFormat::Mjpeg:
                caps = gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height",
                                           G_TYPE_INT, height, nullptr);
                break;
            case StreamFormat::Bgr:
                caps =
                    gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width",
                                        G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
                break;
            default:
                break;
            }
            if (caps && fps > 0.0) {
                int num = 0;
                int den = 1;
                GstFraction(fps, num, den);
                gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
            }
        }
        if (caps) {
            g_object_set(filter, "caps", caps, nullptr);
        }
        if (device.isVirtual) {
            if (!caps) {
                problem = "virtual size";
                return false;
            }
            g_object_set(source, "caps", caps, "format", GST_FORMAT_TIME, "is-live", TRUE,
                         "do-timestamp", TRUE, "max-buffers", static_cast<guint64>(2), "leaky-type",
                         2 /* drop the oldest */, nullptr);
        } else {
            g_object_set(source, "device", device.node.c_str(), nullptr);
        }
        if (caps) {
            gst_caps_unref(caps);
        }
        GstCaps* bgrCaps =
            gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
        g_object_set(bgr, "caps", bgrCaps, nullptr);
        gst_caps_unref(bgrCaps);
        g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE,
                     "emit-signals", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = &Impl::OnNewSample;
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

        bool linked = gst_element_link(source, filter);
        GstElement* last = filter;
        if (decoder) {
            linked = linked && gst_element_link(last, decoder);
            last = decoder;
        }
        if (!record) {
            linked = linked && gst_element_link_many(last, convert, bgr, sink, nullptr);
            if (!linked) {
                problem = "link";
            }
            return linked;
        }

        // Recording: tee -> queue -> convert -> BGR -> appsink, and
        //            tee -> queue -> valve -> videorate -> rate -> convert -> encoder -> avimux.
        tee = Make("tee", "tee");
        GstElement* viewQueue = Make("queue", "viewqueue");
        recordQueue = Make("queue", "recordqueue");
        videoValve = Make("valve", "videovalve");
        GstElement* rate = Make("videorate", "rate");
        GstElement* rateCaps = Make("capsfilter", "ratecaps");
        GstElement* encConvert = Make("videoconvert", "encconvert");
        GstElement* encCaps = Make("capsfilter", "enccaps");
        const bool x264 = HasFactory("x264enc");
        GstElement* encoder = Make(x264 ? "x264enc" : "jpegenc", "encoder");
        GstElement* mux = Make("avimux", "mux");
        fileSink = Make("filesink", "file");
        for (GstElement* e : {tee, viewQueue, recordQueue, videoValve, rate, rateCaps, encConvert,
                              encCaps, encoder, mux, fileSink}) {
            if (!e) {
                problem = "recording elements";
                return false;
            }
            gst_bin_add(GST_BIN(pipeline), e);
        }
        g_object_set(viewQueue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
                     static_cast<guint64>(0), "leaky", 2 /* downstream */, nullptr);
        g_object_set(recordQueue, "max-size-buffers", 60u, "max-size-bytes", 0u, "max-size-time",
                     static_cast<guint64>(0), nullptr);
        g_object_set(videoValve, "drop", TRUE, nullptr);
        int num = 15;
        int den = 1;
        if (fps > 0.0) {
            GstFraction(fps, num, den);
        }
        GstCaps* rc =
            gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, num, den, nullptr);
        g_object_set(rateCaps, "caps", rc, nullptr);
        gst_caps_unref(rc);
        // 4:2:0 keeps the video playable everywhere (x264 would otherwise pick 4:4:4).
        GstCaps* ec = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
        g_object_set(encCaps, "caps", ec, nullptr);
        gst_caps_unref(ec);
        if (x264) {
            gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
            gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
            g_object_set(encoder, "key-int-max", 30u, nullptr);
        } else {
            g_object_set(encoder, "quality", 85, nullptr);
        }
        g_object_set(fileSink, "location", recordTemp.c_str(), "async", FALSE, "sync", FALSE,
                     nullptr);
        GstPad* filePad = gst_element_get_static_pad(fileSink, "sink");
        gst_pad_add_probe(filePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &Impl::OnFileSinkEvent,
                          this, nullptr);
        gst_object_unref(filePad);

        linked = linked && gst_element_link(last, tee) &&
                 gst_element_link_many(tee, viewQueue, convert, bgr, sink, nullptr) &&
                 gst_element_link_many(tee, recordQueue, videoValve, rate, rateCaps, encConvert,
                                       encCaps, encoder, mux, fileSink, nullptr);
        if (!linked) {
            problem = "link";
            return false;
        }
        if (withAudio) {
            GstElement* audio = MakeAudioSource();
            if (audio) {
                audioQueue = Make("queue", "audioqueue");
                GstElement* aconv = Make("audioconvert", "aconvert");
                GstElement* aresample = Make("audioresample", "aresample");
                GstElement* acaps = Make("capsfilter", "acaps");
                audioValve = Make("valve", "audiovalve");
                if (!audioQueue || !aconv || !aresample || !acaps || !audioValve) {
                    problem = "audio elements";
                    return false;
                }
                gst_bin_add_many(GST_BIN(pipeline), audio, audioQueue, aconv, aresample, acaps,
                                 audioValve, nullptr);
                GstCaps* ac =
                    gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", nullptr);
                g_object_set(acaps, "caps", ac, nullptr);
                gst_caps_unref(ac);
                g_object_set(audioValve, "drop", TRUE, nullptr);
                if (!gst_element_link_many(audio, audioQueue, aconv, aresample, acaps, audioValve,
                                           mux, nullptr)) {
                    problem = "audio link";
                    return false;
                }
            }
        }
        return true;
    }

    void StartBusThread() {
        bus = gst_element_get_bus(pipeline);
        busThread = std::thread([this] { BusLoop(); });
    }

    void StopBusThread() {
        if (!busThread.joinable()) {
            return;
        }
        // A pipeline that goes to NULL (after a device loss) flushes its bus and may drop the
        // quit message: the thread also checks the flag on its own every 250 ms.
        busQuit = true;
        gst_bus_set_flushing(bus, FALSE);
        gst_bus_post(bus,
                     gst_message_new_application(nullptr, gst_structure_new_empty("tsl-bus-quit")));
        busThread.join();
        busQuit = false;
        gst_object_unref(bus);
        bus = nullptr;
    }

    void BusLoop() {
        for (;;) {
            if (busQuit) {
                return;
            }
            GstMessage* msg = gst_bus_timed_pop_filtered(
                bus, 250 * GST_MSECOND,
                static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                            GST_MESSAGE_APPLICATION));
            if (!msg) {
                continue;
            }
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_APPLICATION) {
                const GstStructure* s = gst_message_get_structure(msg);
                const bool quit = s && gst_structure_has_name(s, "tsl-bus-quit");
                gst_message_unref(msg);
                if (quit) {
                    return;
                }
                continue;
            }
            std::string text = "end of stream";
            bool bandwidth = false;
            if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
                GError* error = nullptr;
                gchar* debug = nullptr;
                gst_message_parse_error(msg, &error, &debug);
                text = error && error->message ? error->message : "error";
                bandwidth = IsBandwidthError(error, debug ? debug : "");
                if (error) {
                    g_error_free(error);
                }
                g_free(debug);
            }
            gst_message_unref(msg);
            {
                std::lock_guard<std::mutex> lock(runLock);
                if (runPending) {
                    // Run is waiting for the stream to start and handles the failure itself.
                    runError = true;
                    runBandwidth = bandwidth;
                    runMessage = text;
                    runCv.notify_all();
                    continue;
                }
            }
            HandleLoss();
        }
    }

    // The device failed or vanished while streaming: finish a recording, stop the pipeline
    // (this releases the device), tell the owner.
    void HandleLoss() {
        if (lost.exchange(true)) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(stateLock);
            FinishRecordingLocked();
            if (feed) {
                feed->SetPlaying(false);
            }
            gst_element_set_state(pipeline, GST_STATE_NULL);
            playing = false;
        }
        Fire(lostCallback);
    }

    // Ends the file branch: a started recording gets its end of stream (so the muxer writes
    // the index) and is placed under its name; one that never started is discarded.
    void FinishRecordingLocked() {
        if (recordTemp.empty() || recordFinished) {
            return;
        }
        recordFinished = true;
        bool keep = false;
        if (recordState == kRecordRunning && pipeline) {
            {
                std::lock_guard<std::mutex> lock(eosLock);
                eosSeen = false;
            }
            for (GstElement* q : {recordQueue, audioQueue}) {
                if (q) {
                    GstPad* pad = gst_element_get_static_pad(q, "sink");
                    gst_pad_send_event(pad, gst_event_new_eos());
                    gst_object_unref(pad);
                }
            }
            std::unique_lock<std::mutex> lock(eosLock);
            keep = eosCv.wait_for(lock, std::chrono::seconds(10), [this] { return eosSeen; });
        }
        if (pipeline) {
            gst_element_set_state(pipeline, GST_STATE_NULL);
            playing = false;
        }
        std::error_code ec;
        if (keep && fs::file_size(recordTemp, ec) > 0 && !ec) {
            recordedFile = PlaceWithoutReplacing(recordTemp, recordTarget);
        }
        if (recordedFile.empty()) {
            ::unlink(recordTemp.c_str());
        }
        recordTemp.clear();
    }

    void DestroyPipeline() {
        StopBusThread();
        {
            std::lock_guard<std::mutex> lock(stateLock);
            FinishRecordingLocked();
            if (feed) {
                feed->SetPlaying(false);
            }
            if (pipeline) {
                gst_element_set_state(pipeline, GST_STATE_NULL);
            }
            playing = false;
        }
        feed.reset();
        if (pipeline) {
            gst_object_unref(pipeline);
            pipeline = nullptr;
        }
        tee = recordQueue = audioQueue = videoValve = audioValve = fileSink = nullptr;
        firstFrame = false;
    }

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

    void StartStill() {
        if (device.isVirtual) {
            virtualButtonId = detail::AddVirtualButtonListener([this] { FireStill(); });
        }
    }

    void FireStill() { Fire(stillCallback); }

    // Calls one of the owner's callbacks outside the lock that guards it.
    void Fire(const std::function<void()>& slot) {
        std::function<void()> callback;
        {
            std::lock_guard<std::mutex> lock(callbackLock);
            callback = slot;
        }
        if (callback) {
            callback();
        }
    }

    void StopStill() {
        if (virtualButtonId >= 0) {
            detail::RemoveVirtualButtonListener(virtualButtonId);
            virtualButtonId = -1;
        }
        button.Close();
    }

    // Sets the pipeline playing and waits for the first frame or an error (at most a few
    // seconds). 1 = frames flow (or the device is slow), 0 = failed, 2 = refused for USB
    // bandwidth.
    int StartStreaming() {
        {
            std::lock_guard<std::mutex> lock(runLock);
            runPending = true;
            runError = false;
            runBandwidth = false;
            runMessage.clear();
        }
        GstStateChangeReturn r;
        {
            std::lock_guard<std::mutex> lock(stateLock);
            r = gst_element_set_state(pipeline, GST_STATE_PLAYING);
            if (feed) {
                feed->SetPlaying(true);
            }
        }
        std::unique_lock<std::mutex> lock(runLock);
        if (r != GST_STATE_CHANGE_FAILURE) {
            runCv.wait_for(lock, std::chrono::seconds(4),
                           [this] { return runError || firstFrame.load(); });
        }
        runPending = false;
        const bool failed = r == GST_STATE_CHANGE_FAILURE || runError;
        const bool bandwidth = runBandwidth;
        lock.unlock();
        if (!failed) {
            playing = true;
            return 1;
        }
        std::lock_guard<std::mutex> state(stateLock);
        if (feed) {
            feed->SetPlaying(false);
        }
        gst_element_set_state(pipeline, GST_STATE_NULL);
        playing = false;
        return bandwidth ? 2 : 0;
    }

    // After a bandwidth refusal: MJPEG at the same size, else the next smaller size.
    bool PickFallback(std::string& description) {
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
        forceFormat = false;
        resolutionIndex = best;
        requestedWidth = -1;
        requestedHeight = -1;
        description = std::to_string(list[best].width) + "x" + std::to_string(list[best].height);
        return true;
    }
};

CCameraDevice::CCameraDevice() : impl_(std::make_unique<Impl>()) {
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

int CCameraDevice::BuildGraph(const std::string& vendorId, const std::string& productId,
                              bool stillEnabled, int deviceIndex) {
    Impl& d = *impl_;
    if (vendorId.empty() || productId.empty()) {
        return camres::kNullArgument;
    }
    TeardownGraph();
    d.vendorId = vendorId;
    d.productId = productId;
    d.deviceIndex = deviceIndex;
    d.stillEnabled = stillEnabled;
    d.graphRequested = true;
    d.lost = false;

    if (!detail::EnsureGstreamer() || !HasFactory("videoconvert") || !HasFactory("appsink")) {
        d.Message("Failed to get video interfaces!");
        TeardownGraph();
        return camres::kInterfaces;
    }
    CameraDeviceInfo info;
    if (!FindDevice(vendorId, productId, deviceIndex, info)) {
        TeardownGraph();
        return camres::kNotFound;
    }
    d.device = info;
    d.haveDevice = true;

    // Stream size and format.
    const std::vector<FrameSize> list = info.ResolutionList();
    const int chosen =
        ChooseResolutionIndex(list, d.resolutionIndex, d.requestedWidth, d.requestedHeight);
    if (chosen >= 0) {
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
    if (!d.CreatePipeline(false, false, problem)) {
        d.Message("Can't build the graph");
        TeardownGraph();
        return camres::kBuildFailed;
    }
    if (info.isVirtual) {
        GstElement* source = gst_bin_get_by_name(GST_BIN(d.pipeline), "source");
        d.feed = std::make_unique<detail::CVirtualFeed>(
            source, FrameSize{d.requestedWidth, d.requestedHeight});
        gst_object_unref(source);
        if (!d.feed->Start()) {
            d.Message("Can't build the graph");
            TeardownGraph();
            return camres::kBuildFailed;
        }
    }
    // Opening the device now tells a busy or unreadable device apart from one that works.
    if (gst_element_set_state(d.pipeline, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        d.Message("Can't build the graph");
        TeardownGraph();
        return camres::kBuildFailed;
    }
    d.StartBusThread();
    if (stillEnabled) {
        if (info.isVirtual) {
            d.StartStill();
        } else if (!d.button.Open(info.usbSysfsPath, [&d] { d.FireStill(); })) {
            TeardownGraph();
            return camres::kStillFailed;
        }
    }
    return camres::kOk;
}

void CCameraDevice::TeardownGraph() {
    Impl& d = *impl_;
    d.StopStill();
    d.DestroyPipeline();
    d.DestroyPreview();
    d.recordState = kRecordNone;
    d.deviceIndex = 0;
    d.vendorId.clear();
    d.productId.clear();
    d.haveDevice = false;
    d.device = CameraDeviceInfo();
}

bool CCameraDevice::Run() {
    Impl& d = *impl_;
    if (!d.pipeline || d.lost) {
        return false;
    }
    if (d.playing) {
        return true;
    }
    for (int attempt = 0; attempt < 6; ++attempt) {
        const int r = d.StartStreaming();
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
        const int rotation = d.preview ? d.preview->Rotation() : 0;
        if (d.preview) {
            d.preview->GetCropMargins(l, t, rr, b);
        }
        const std::string vid = d.vendorId, pid = d.productId;
        const int index = d.deviceIndex;
        const bool still = d.stillEnabled;
        const int built = BuildGraph(vid, pid, still, index);
        d.forceFormat = false;
        if (built != camres::kOk) {
            return false;
        }
        if (l >= 0) {
            d.preview->SetCropMargins(l, t, rr, b);
        }
        d.preview->SetRotation(rotation);
        d.preview->SetOverlay(d.overlayMulti, d.overlayOn);
    }
    return false;
}

bool CCameraDevice::Stop() {
    Impl& d = *impl_;
    if (!d.pipeline) {
        return false;
    }
    std::lock_guard<std::mutex> lock(d.stateLock);
    if (d.feed) {
        d.feed->SetPlaying(false);
    }
    // READY ends streaming and so frees the USB bandwidth for the other camera.
    gst_element_set_state(d.pipeline, GST_STATE_READY);
    d.playing = false;
    return true;
}

bool CCameraDevice::IsBuilt() const {
    return impl_->pipeline != nullptr;
}
bool CCameraDevice::IsRunning() const {
    return impl_->playing.load();
}
bool CCameraDevice::DeviceLost() const {
    return impl_->lost.load();
}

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
    d.rotation = ((degrees % 360) + 360) % 360;
    return d.preview ? d.preview->SetRotation(d.rotation) : true;
}

int CCameraDevice::Rotation() const {
    return impl_->preview ? impl_->preview->Rotation() : impl_->rotation;
}

cv::Mat CCameraDevice::GetCurrentFrame() const {
    return impl_->preview ? impl_->preview->GetCurrentFrame() : cv::Mat();
}

bool CCameraDevice::SetCropMargins(int left, int top, int right, int bottom) {
    return impl_->preview ? impl_->preview->SetCropMargins(left, top, right, bottom) : false;
}

void CCameraDevice::SetOverlay(bool multi, bool on) {
    Impl& d = *impl_;
    d.overlayOn = on;
    if (on) {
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
    if (!d.haveDevice) {
        return camres::kNoGraph;
    }
    return d.device.isVirtual ? detail::VirtualControlRange(property, range)
                              : detail::V4l2ControlRange(d.device.node, property, range);
}

int CCameraDevice::GetCameraControl(CameraProperty property, long& value, long& flags) {
    Impl& d = *impl_;
    if (!d.haveDevice) {
        return camres::kNoGraph;
    }
    return d.device.isVirtual ? detail::VirtualControlGet(property, value, flags)
                              : detail::V4l2ControlGet(d.device.node, property, value, flags);
}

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
    return d.device.isVirtual ? detail::VirtualControlSet(property, mapped, flags)
                              : detail::V4l2ControlSet(d.device.node, property, mapped, flags);
}

std::vector<V4l2ControlInfo> CCameraDevice::ListControls() {
    Impl& d = *impl_;
    if (!d.haveDevice) {
        return {};
    }
    return d.device.isVirtual ? detail::VirtualControlList()
                              : detail::V4l2ListControls(d.device.node);
}

int CCameraDevice::SetControlValue(uint32_t id, int64_t value) {
    Impl& d = *impl_;
    if (!d.haveDevice) {
        return camres::kNoGraph;
    }
    return d.device.isVirtual ? detail::VirtualControlSetById(id, value)
                              : detail::V4l2SetControl(d.device.node, id, value);
}

int CCameraDevice::PrepareRecording(int deviceIndex, const std::string& vendorId,
                                    const std::string& productId, const std::string& fileName,
                                    int resolutionIndex) {
    Impl& d = *impl_;
    if (d.vendorId != vendorId || d.productId != productId || d.deviceIndex != deviceIndex ||
        d.resolutionIndex != resolutionIndex || d.recordState != kRecordNone || !d.pipeline) {
        const bool requested = d.graphRequested;
        const bool still = d.stillEnabled;
        TeardownGraph();
        SetResolutionIndex(resolutionIndex);
        if (!requested || BuildGraph(vendorId, productId, still, deviceIndex) != camres::kOk) {
            TeardownGraph();
            return camres::kRecordGraph;
        }
    }
    Stop();
    if (!HasFactory("x264enc") && !HasFactory("jpegenc")) {
        return camres::kRecordEncoder;
    }
    if (!HasFactory("avimux") || !HasFactory("tee") || !HasFactory("valve") || fileName.empty()) {
        return camres::kRecordFile;
    }
    // The temporary file lives in the target folder so that the final rename stays there.
    const fs::path target(fileName);
    const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    std::string pattern = (folder / ("." + target.stem().string() + ".XXXXXX")).string();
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

    for (int withAudio = 1; withAudio >= 0; --withAudio) {
        d.DestroyPipeline();
        d.recordTarget = fileName;
        d.recordTemp = temp;
        d.recordedFile.clear();
        d.recordFinished = false;
        d.recordState = kRecordNone;
        std::string problem;
        if (!d.CreatePipeline(true, withAudio != 0, problem)) {
            continue;
        }
        if (d.device.isVirtual) {
            GstElement* source = gst_bin_get_by_name(GST_BIN(d.pipeline), "source");
            d.feed = std::make_unique<detail::CVirtualFeed>(
                source, FrameSize{d.requestedWidth, d.requestedHeight});
            gst_object_unref(source);
            if (!d.feed->Start()) {
                continue;
            }
        }
        d.StartBusThread();
        if (d.StartStreaming() == 1) {
            d.recordState = kRecordReady;
            return camres::kOk;
        }
    }
    d.recordFinished = true;
    d.DestroyPipeline();
    ::unlink(temp.c_str());
    d.recordTemp.clear();
    return camres::kRecordFile;
}

bool CCameraDevice::StartRecording() {
    Impl& d = *impl_;
    if (d.recordState != kRecordReady || !d.pipeline) {
        return false;
    }
    std::lock_guard<std::mutex> lock(d.stateLock);
    if (d.lost || !d.playing || !d.videoValve) {
        d.recordState = kRecordFailed;
        return false;
    }
    if (d.audioValve) {
        g_object_set(d.audioValve, "drop", FALSE, nullptr);
    }
    g_object_set(d.videoValve, "drop", FALSE, nullptr);
    d.recordState = kRecordRunning;
    return true;
}

bool CCameraDevice::StopRecording() {
    Impl& d = *impl_;
    if (!d.pipeline) {
        return false;
    }
    d.StopStill();
    d.DestroyPipeline(); // finishes or discards the file
    d.DestroyPreview();
    d.recordState = kRecordNone;
    d.haveDevice = false;
    d.device = CameraDeviceInfo();
    return true;
}

int CCameraDevice::RecordState() const {
    return impl_->recordState;
}
std::string CCameraDevice::RecordedFile() const {
    return impl_->recordedFile;
}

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
