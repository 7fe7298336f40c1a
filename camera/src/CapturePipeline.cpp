/*
 * Builds and drives one camera's GStreamer pipeline. A back-end source feeds caps filtering,
 * optional JPEG decoding and BGR conversion into an appsink, whose callback passes each mapped
 * sample to the grab filter without copying. With a temporary recording path, a tee adds a branch
 * behind closed valves that StartRecording opens, writing AVI video and sound when an input
 * exists. Create comes first, then Open, Watch and StartStreaming; Destroy finishes a started
 * recording by waiting for end-of-stream at the file sink. The bus thread and caller share
 * stateLock_ for state changes and recording ends.
 */
#include "CapturePipeline.h"
#include "core/AtomicFile.h"

#include "CameraInternal.h"

#include <gst/video/video.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>

namespace tsl::detail {

namespace fs = std::filesystem;

namespace {

// Places the finished temporary file at `target` without replacing anything: the first free
// name of target, target_1, target_2, ... Returns the final path or "".
std::string PlaceWithoutReplacing(const std::string& temp, const std::string& target) {
    // Tries at most 1000 names. n = 0 is the target itself; for /v/rec.avi the next candidates are
    // /v/rec_1.avi, /v/rec_2.avi and so on. An empty string comes back when all of them are taken.
    const fs::path t(target);
    for (int n = 0; n < 1000; ++n) {
        fs::path candidate = t;
        if (n > 0) {
            candidate = t.parent_path() /
                        (t.stem().string() + "_" + std::to_string(n) + t.extension().string());
        }
        const std::string c = candidate.string();
        // MoveNoReplace fails instead of overwriting. The loop treats errno EEXIST as a taken name
        // and gives up on any other error.
        if (MoveNoReplace(temp, c)) {
            return c;
        }
        if (errno != EEXIST) {
            return {};
        }
    }
    return {};
}

// Decides whether StartStreaming reports a refusal for USB bandwidth (its result 2). That is the
// case for the resource error code for no space left, or when the same condition is named in the
// message or debug text.
bool IsBandwidthError(const GError* error, const std::string& debug) {
    if (!error) {
        return false;
    }
    if (g_error_matches(error, GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NO_SPACE_LEFT)) {
        return true;
    }
    // A null message counts as empty, so the debug text is still searched.
    const std::string text = std::string(error->message ? error->message : "") + " " + debug;
    return text.find("No space left") != std::string::npos ||
           text.find("ENOSPC") != std::string::npos;
}

// A JPEG frame is whole when it starts with SOI and ends with EOI (trailing zero padding of
// UVC payloads is allowed).
bool JpegFrameWhole(const uint8_t* data, size_t size) {
    // At least four bytes are needed for SOI plus EOI, and the first two bytes must be FF D8.
    if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        return false;
    }
    size_t end = size;
    // Steps back over at most 4096 trailing zero bytes, never below two bytes. Example: size 10
    // with three trailing zeros gives end = 7, so bytes 5 and 6 must be FF D9.
    for (size_t k = 0; k < 4096 && end > 2 && data[end - 1] == 0; ++k) {
        --end;
    }
    return end >= 4 && data[end - 2] == 0xFF && data[end - 1] == 0xD9;
}

// Buffer probe on the decoder's sink pad: a frame cut short in transfer is dropped before the
// decoder sees it. A buffer that cannot be mapped is dropped too, while a probe call without a
// buffer passes.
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

// A pulled sample with its video frame mapped for reading; unmapped and released with the
// last reference, on whichever thread drops it.
struct MappedSample {
    // An owned reference: the destructor releases it whether or not mapping succeeded.
    GstSample* sample;
    GstVideoFrame frame{};
    bool mapped = false;

    // Maps only when the caps describe BGR video, the layout OnNewSample wraps as CV_8UC3. Any
    // other format leaves mapped false and the frame untouched.
    explicit MappedSample(GstSample* pulled) : sample(pulled) {
        GstCaps* caps = gst_sample_get_caps(sample);
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstVideoInfo info;
        mapped = caps && buffer && gst_video_info_from_caps(&info, caps) &&
                 GST_VIDEO_INFO_FORMAT(&info) == GST_VIDEO_FORMAT_BGR &&
                 gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ);
    }
    ~MappedSample() {
        if (mapped) {
            gst_video_frame_unmap(&frame);
        }
        gst_sample_unref(sample);
    }
    // A copy would unmap and unref the same sample twice, so sharing goes through shared_ptr only.
    MappedSample(const MappedSample&) = delete;
    MappedSample& operator=(const MappedSample&) = delete;
};

GstElement* Make(const char* factory, const char* name = nullptr) {
    return gst_element_factory_make(factory, name);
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
        // The first device is taken unless a later one reports is-default, so the last default
        // device in the list wins. A device without properties counts as not default.
        if (!chosen || isDefault) {
            chosen = d;
        }
    }
    // The element is made before the list is freed, because chosen is only borrowed from that
    // list.
    GstElement* element = chosen ? gst_device_create_element(chosen, "audiosrc") : nullptr;
    g_list_free_full(devices, gst_object_unref);
    gst_object_unref(monitor);
    return element;
}

} // namespace

// The looked-up factory reference is released at once; only its existence matters.
bool HasElementFactory(const char* name) {
    GstElementFactory* f = gst_element_factory_find(name);
    if (!f) {
        return false;
    }
    gst_object_unref(f);
    return true;
}

CCapturePipeline::CCapturePipeline(ICaptureSource& source, CGrabDataFilter& grab,
                                   LossHandler onLoss)
    : source_(source), grab_(grab), onLoss_(std::move(onLoss)) {}

// Destroy finishes a started recording, so destruction can wait up to ten seconds for
// end-of-stream.
CCapturePipeline::~CCapturePipeline() {
    Destroy();
}

// Runs on the streaming thread for each sample the appsink keeps. A failed pull ends the flow with
// EOS.
GstFlowReturn CCapturePipeline::OnNewSample(GstAppSink* sink, gpointer user) {
    auto* self = static_cast<CCapturePipeline*>(user);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) {
        return GST_FLOW_EOS;
    }
    // The sample is kept, mapped, as the newest frame until the next one replaces it and the
    // preview worker has read it: no copy and no pixel work on the streaming thread.
    std::shared_ptr<MappedSample> held;
    // If allocation throws, no MappedSample exists to release the sample, so it is unreffed by
    // hand.
    try {
        held = std::make_shared<MappedSample>(sample);
    } catch (const std::bad_alloc&) {
        gst_sample_unref(sample); // this frame is dropped
        return GST_FLOW_OK;
    }
    // A sample that is not mapped (not BGR) is released when held goes out of scope, and it does
    // not count as a first frame.
    if (held->mapped) {
        // The Mat borrows the mapped plane with the frame's own stride, which can exceed width
        // times 3 when rows are padded. held keeps that memory alive as long as the grab filter
        // keeps it.
        const cv::Mat pixels(GST_VIDEO_FRAME_HEIGHT(&held->frame),
                             GST_VIDEO_FRAME_WIDTH(&held->frame), CV_8UC3,
                             GST_VIDEO_FRAME_PLANE_DATA(&held->frame, 0),
                             static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&held->frame, 0)));
        self->grab_.ReceiveShared(pixels, std::move(held));
        // Only the first frame notifies. Taking runLock_ before notifying keeps StartStreaming
        // from missing the wake-up between its check of firstFrame_ and its wait.
        if (!self->firstFrame_.exchange(true)) {
            std::lock_guard<std::mutex> lock(self->runLock_);
            self->runCv_.notify_all();
        }
    }
    return GST_FLOW_OK;
}

// Probe on the file sink's pad. End-of-stream arriving there means the muxer has written
// everything, which FinishRecordingLocked waits for; every event passes on unchanged.
GstPadProbeReturn CCapturePipeline::OnFileSinkEvent(GstPad*, GstPadProbeInfo* info, gpointer user) {
    auto* self = static_cast<CCapturePipeline*>(user);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_EOS) {
        std::lock_guard<std::mutex> lock(self->eosLock_);
        self->eosSeen_ = true;
        self->eosCv_.notify_all();
    }
    return GST_PAD_PROBE_OK;
}

bool CCapturePipeline::Create(const Stream& stream, const std::string& recordTemp,
                              const std::string& recordTarget, bool withAudio,
                              std::string& problem) {
    // Any earlier pipeline is torn down first. recordFinished_ starts true when there is no
    // recording path, so StartRecording refuses and FinishRecordingLocked does nothing.
    Destroy();
    recordTemp_ = recordTemp;
    recordTarget_ = recordTarget;
    recordedFile_.clear();
    recordStarted_ = false;
    recordFinished_ = recordTemp.empty();
    lost_ = false;

    const int width = stream.size.width;
    const int height = stream.size.height;
    GstCaps* caps = nullptr;
    // Without a positive size, or for StreamFormat::Other, caps stay null and the capsfilter is
    // left unconstrained, so the device's current format is used.
    if (width > 0 && height > 0) {
        switch (stream.format) {
        case StreamFormat::Yuy2:
            caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "YUY2", "width",
                                       G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
            break;
        case StreamFormat::Mjpeg:
            caps = gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height",
                                       G_TYPE_INT, height, nullptr);
            break;
        case StreamFormat::Bgr:
            caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", "width",
                                       G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr);
            break;
        default:
            break;
        }
        // Example: fps 30.0 becomes the fraction 30/1. An fps of 0 adds no framerate, letting the
        // device choose.
        if (caps && stream.fps > 0.0) {
            int num = 0;
            int den = 1;
            gst_util_double_to_fraction(stream.fps, &num, &den);
            gst_caps_set_simple(caps, "framerate", GST_TYPE_FRACTION, num, den, nullptr);
        }
    }

    pipeline_ = gst_pipeline_new("camera");
    GstElement* filter = Make("capsfilter", "sourcecaps");
    GstElement* convert = Make("videoconvert", "convert");
    GstElement* bgr = Make("capsfilter", "bgrcaps");
    GstElement* sink = Make("appsink", "sink");
    GstElement* decoder =
        stream.format == StreamFormat::Mjpeg ? Make("jpegdec", "decoder") : nullptr;
    // Elements not yet in a bin are floating, so ref_sink then unref destroys them. The pipeline
    // itself is left for Destroy to release.
    if (!pipeline_ || !filter || !convert || !bgr || !sink ||
        (stream.format == StreamFormat::Mjpeg && !decoder)) {
        for (GstElement* e : {filter, convert, bgr, sink, decoder}) {
            if (e) {
                gst_object_unref(gst_object_ref_sink(e));
            }
        }
        if (caps) {
            gst_caps_unref(caps);
        }
        problem = "elements";
        return false;
    }
    // The back-end adds its own element to the bin and may use the caps. The caps reference is
    // dropped only after the filter has taken it.
    GstElement* source = source_.AddToPipeline(GST_BIN(pipeline_), caps);
    // These are added before the source check, so from here on the bin owns them and a later
    // failure leaves nothing to free by hand.
    gst_bin_add_many(GST_BIN(pipeline_), filter, convert, bgr, sink, nullptr);
    if (caps) {
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
    }
    if (!source) {
        problem = "source";
        return false;
    }
    if (decoder) {
        gst_bin_add(GST_BIN(pipeline_), decoder);
        // The property is set only where this jpegdec has it.
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(decoder), "max-errors")) {
            g_object_set(decoder, "max-errors", -1, nullptr); // drop broken frames, go on
        }
        GstPad* pad = gst_element_get_static_pad(decoder, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, DropBrokenJpeg, nullptr, nullptr);
        gst_object_unref(pad);
    }
    GstCaps* bgrCaps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGR", nullptr);
    g_object_set(bgr, "caps", bgrCaps, nullptr);
    gst_caps_unref(bgrCaps);
    // One buffer, older ones dropped, no clock sync: the appsink always hands on the newest frame
    // and never stalls the source while the preview is busy.
    g_object_set(sink, "max-buffers", 1u, "drop", TRUE, "sync", FALSE, "async", FALSE,
                 "emit-signals", FALSE, nullptr);
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &CCapturePipeline::OnNewSample;
    // this is the callback's user data, so the object must stay alive while samples flow; Destroy
    // stops the pipeline before it goes.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, this, nullptr);

    bool linked = gst_element_link(source, filter);
    GstElement* last = filter;
    if (decoder) {
        linked = linked && gst_element_link(last, decoder);
        last = decoder;
    }
    // With recording, a tee goes between last and convert. So convert is linked on to the sink
    // here, and AddRecordingBranch links last to the tee.
    if (recordTemp.empty()) {
        linked = linked && gst_element_link_many(last, convert, bgr, sink, nullptr);
    } else {
        linked = linked && gst_element_link_many(convert, bgr, sink, nullptr) &&
                 AddRecordingBranch(last, convert, stream.fps, withAudio, problem);
    }
    if (!linked) {
        if (problem.empty()) {
            problem = "link";
        }
        return false;
    }
    // The source is started only after every link has held.
    if (!source_.Start()) {
        problem = "source start";
        return false;
    }
    return true;
}

// tee -> queue -> (view: convert -> BGR -> appsink), and
// tee -> queue -> valve -> videorate -> rate -> convert -> encoder -> avimux -> file.
bool CCapturePipeline::AddRecordingBranch(GstElement* last, GstElement* viewHead, double fps,
                                          bool withAudio, std::string& problem) {
    // Each element made is added to the bin at once, and one missing factory fails the whole
    // branch. recordQueue_ and videoValve_ stay as members for FinishRecordingLocked and
    // StartRecording.
    GstElement* tee = Make("tee", "tee");
    GstElement* viewQueue = Make("queue", "viewqueue");
    recordQueue_ = Make("queue", "recordqueue");
    videoValve_ = Make("valve", "videovalve");
    GstElement* rate = Make("videorate", "rate");
    GstElement* rateCaps = Make("capsfilter", "ratecaps");
    GstElement* encConvert = Make("videoconvert", "encconvert");
    GstElement* encCaps = Make("capsfilter", "enccaps");
    const bool x264 = HasElementFactory("x264enc");
    GstElement* encoder = Make(x264 ? "x264enc" : "jpegenc", "encoder");
    GstElement* mux = Make("avimux", "mux");
    GstElement* fileSink = Make("filesink", "file");
    bool complete = true;
    for (GstElement* e : {tee, viewQueue, recordQueue_, videoValve_, rate, rateCaps, encConvert,
                          encCaps, encoder, mux, fileSink}) {
        if (e) {
            gst_bin_add(GST_BIN(pipeline_), e);
        } else {
            complete = false;
        }
    }
    if (!complete) {
        problem = "recording elements";
        return false;
    }
    // The view queue holds one buffer and discards the oldest (leaky downstream), so a slow
    // encoder never holds back the preview.
    g_object_set(viewQueue, "max-size-buffers", 1u, "max-size-bytes", 0u, "max-size-time",
                 static_cast<guint64>(0), "leaky", 2 /* downstream */, nullptr);
    // The recording queue keeps up to 60 buffers, with no byte or time limit, to absorb encoder
    // delays.
    g_object_set(recordQueue_, "max-size-buffers", 60u, "max-size-bytes", 0u, "max-size-time",
                 static_cast<guint64>(0), nullptr);
    // The valve starts closed: frames are dropped before the encoder until StartRecording opens
    // it, so nothing is written before then.
    g_object_set(videoValve_, "drop", TRUE, nullptr);
    // Without a requested rate the file is written at 15/1. videorate duplicates or drops frames
    // to hold the rate in the caps that follow it.
    int num = 15;
    int den = 1;
    if (fps > 0.0) {
        gst_util_double_to_fraction(fps, &num, &den);
    }
    GstCaps* rc =
        gst_caps_new_simple("video/x-raw", "framerate", GST_TYPE_FRACTION, num, den, nullptr);
    g_object_set(rateCaps, "caps", rc, nullptr);
    gst_caps_unref(rc);
    // 4:2:0 keeps the video playable everywhere (x264 would otherwise pick 4:4:4).
    GstCaps* ec = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr);
    g_object_set(encCaps, "caps", ec, nullptr);
    gst_caps_unref(ec);
    // x264 is set for low latency and speed, with a key frame at least every 30 frames. jpegenc is
    // the fallback, at quality 85.
    if (x264) {
        gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
        gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
        g_object_set(encoder, "key-int-max", 30u, nullptr);
    } else {
        g_object_set(encoder, "quality", 85, nullptr);
    }
    // Writes go to the temporary path; only FinishRecordingLocked moves the file to its target.
    g_object_set(fileSink, "location", recordTemp_.c_str(), "async", FALSE, "sync", FALSE, nullptr);
    GstPad* filePad = gst_element_get_static_pad(fileSink, "sink");
    gst_pad_add_probe(filePad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM,
                      &CCapturePipeline::OnFileSinkEvent, this, nullptr);
    gst_object_unref(filePad);

    // The view branch joins the existing convert element, the head of the preview chain.
    if (!gst_element_link(last, tee) || !gst_element_link_many(tee, viewQueue, viewHead, nullptr) ||
        !gst_element_link_many(tee, recordQueue_, videoValve_, rate, rateCaps, encConvert, encCaps,
                               encoder, mux, fileSink, nullptr)) {
        problem = "link";
        return false;
    }
    if (!withAudio) {
        return true;
    }
    // Having no audio input is not a failure: the recording is then video only.
    GstElement* audio = MakeAudioSource();
    if (!audio) {
        return true;
    }
    audioQueue_ = Make("queue", "audioqueue");
    GstElement* aconv = Make("audioconvert", "aconvert");
    GstElement* aresample = Make("audioresample", "aresample");
    GstElement* acaps = Make("capsfilter", "acaps");
    audioValve_ = Make("valve", "audiovalve");
    gst_bin_add(GST_BIN(pipeline_), audio);
    // complete is still true at this point, so here it reflects only the audio elements.
    for (GstElement* e : {audioQueue_, aconv, aresample, acaps, audioValve_}) {
        if (e) {
            gst_bin_add(GST_BIN(pipeline_), e);
        } else {
            complete = false;
        }
    }
    if (!complete) {
        problem = "audio elements";
        return false;
    }
    GstCaps* ac = gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", nullptr);
    g_object_set(acaps, "caps", ac, nullptr);
    gst_caps_unref(ac);
    g_object_set(audioValve_, "drop", TRUE, nullptr);
    // Sound is converted to 16-bit little-endian samples and passes its own closed valve into the
    // same muxer as the video.
    if (!gst_element_link_many(audio, audioQueue_, aconv, aresample, acaps, audioValve_, mux,
                               nullptr)) {
        problem = "audio link";
        return false;
    }
    return true;
}

bool CCapturePipeline::Open() {
    // READY opens the device without streaming, so a busy or unreadable device already fails here.
    return pipeline_ &&
           gst_element_set_state(pipeline_, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
}

void CCapturePipeline::Watch() {
    // Does nothing without a pipeline, or while a bus thread already runs.
    if (!pipeline_ || busThread_.joinable()) {
        return;
    }
    bus_ = gst_element_get_bus(pipeline_);
    busThread_ = std::thread([this] { BusLoop(); });
}

void CCapturePipeline::StopWatching() {
    if (!busThread_.joinable()) {
        return;
    }
    // A pipeline that goes to NULL (after a device loss) flushes its bus and may drop the
    // quit message: the thread also checks the flag on its own every 250 ms.
    busQuit_ = true;
    // Unflushing the bus lets the quit message in even if a change to NULL left the bus flushing.
    gst_bus_set_flushing(bus_, FALSE);
    gst_bus_post(bus_,
                 gst_message_new_application(nullptr, gst_structure_new_empty("tsl-bus-quit")));
    busThread_.join();
    // Reset after the join, so a later Watch starts a thread that does not quit at once.
    busQuit_ = false;
    gst_object_unref(bus_);
    bus_ = nullptr;
}

void CCapturePipeline::BusLoop() {
    for (;;) {
        if (busQuit_) {
            return;
        }
        // Waits at most 250 ms, so busQuit_ is checked even when the quit message was lost.
        GstMessage* msg = gst_bus_timed_pop_filtered(
            bus_, 250 * GST_MSECOND,
            static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS |
                                        GST_MESSAGE_APPLICATION));
        if (!msg) {
            continue;
        }
        // Application messages other than the quit request are ignored.
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_APPLICATION) {
            const GstStructure* s = gst_message_get_structure(msg);
            const bool quit = s && gst_structure_has_name(s, "tsl-bus-quit");
            gst_message_unref(msg);
            if (quit) {
                return;
            }
            continue;
        }
        bool bandwidth = false;
        // Only errors are parsed for bandwidth; end-of-stream takes the same path with bandwidth
        // false.
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            gst_message_parse_error(msg, &error, &debug);
            bandwidth = IsBandwidthError(error, debug ? debug : "");
            if (error) {
                g_error_free(error);
            }
            g_free(debug);
        }
        gst_message_unref(msg);
        {
            std::lock_guard<std::mutex> lock(runLock_);
            if (runPending_) {
                // StartStreaming is waiting for the stream to start and handles the failure.
                runError_ = true;
                runBandwidth_ = bandwidth;
                runCv_.notify_all();
                continue;
            }
        }
        // Outside the start-up wait, any error or end-of-stream counts as a device loss.
        HandleLoss();
    }
}

void CCapturePipeline::HandleLoss() {
    // lost_ makes this run once per pipeline, and Create clears it. The recording is finished
    // while the pipeline still runs, because end-of-stream has to flow through it. The callback is
    // called outside stateLock_.
    if (lost_.exchange(true)) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        FinishRecordingLocked();
        source_.SetStreaming(false);
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        playing_ = false;
    }
    if (onLoss_) {
        onLoss_();
    }
}

void CCapturePipeline::FinishRecordingLocked() {
    // The caller holds stateLock_. recordFinished_ is set first, so a second call (a loss, then
    // Destroy) returns at once.
    if (recordTemp_.empty() || recordFinished_) {
        return;
    }
    recordFinished_ = true;
    bool keep = false;
    // End-of-stream is sent only when the valves were opened; a recording that never started is
    // deleted below.
    if (recordStarted_ && pipeline_) {
        {
            std::lock_guard<std::mutex> lock(eosLock_);
            // Cleared before sending, so an older end-of-stream cannot count.
            eosSeen_ = false;
        }
        // End-of-stream enters each branch at its queue and passes the valves and encoder. The
        // muxer finishes once all its inputs have ended, and its own end-of-stream then reaches
        // the file sink probe.
        for (GstElement* q : {recordQueue_, audioQueue_}) {
            if (q) {
                GstPad* pad = gst_element_get_static_pad(q, "sink");
                gst_pad_send_event(pad, gst_event_new_eos());
                gst_object_unref(pad);
            }
        }
        std::unique_lock<std::mutex> lock(eosLock_);
        // keep is true only if the file sink saw end-of-stream within 10 seconds.
        keep = eosCv_.wait_for(lock, std::chrono::seconds(10), [this] { return eosSeen_; });
    }
    if (pipeline_) {
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        playing_ = false;
    }
    std::error_code ec;
    // On error, file_size returns the largest uintmax_t, which is above zero, so ec must also be
    // checked. An empty file is never kept.
    if (keep && fs::file_size(recordTemp_, ec) > 0 && !ec) {
        recordedFile_ = PlaceWithoutReplacing(recordTemp_, recordTarget_);
    }
    // The temporary file is deleted when it was not kept or could not be placed.
    if (recordedFile_.empty()) {
        ::unlink(recordTemp_.c_str());
    }
    recordTemp_.clear();
}

int CCapturePipeline::StartStreaming() {
    // Returns 1 when a frame arrived or 4 seconds passed without error, 0 on failure, and 2 on a
    // failure that looks like refused USB bandwidth. runPending_ is set before PLAYING, so errors
    // during start-up reach this wait instead of HandleLoss.
    if (!pipeline_) {
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(runLock_);
        runPending_ = true;
        runError_ = false;
        runBandwidth_ = false;
    }
    GstStateChangeReturn r;
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        r = gst_element_set_state(pipeline_, GST_STATE_PLAYING);
        source_.SetStreaming(true);
    }
    std::unique_lock<std::mutex> lock(runLock_);
    if (r != GST_STATE_CHANGE_FAILURE) {
        // A timeout without an error still counts as success, for devices slow to deliver their
        // first frame.
        runCv_.wait_for(lock, std::chrono::seconds(4),
                        [this] { return runError_ || firstFrame_.load(); });
    }
    runPending_ = false;
    const bool failed = r == GST_STATE_CHANGE_FAILURE || runError_;
    const bool bandwidth = runBandwidth_;
    lock.unlock();
    if (!failed) {
        playing_ = true;
        return 1;
    }
    // After a failed start the pipeline goes fully to NULL, not READY.
    std::lock_guard<std::mutex> state(stateLock_);
    source_.SetStreaming(false);
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    playing_ = false;
    return bandwidth ? 2 : 0;
}

void CCapturePipeline::Stop() {
    // READY keeps the pipeline built but ends streaming; recording state is left untouched.
    if (!pipeline_) {
        return;
    }
    std::lock_guard<std::mutex> lock(stateLock_);
    source_.SetStreaming(false);
    gst_element_set_state(pipeline_, GST_STATE_READY);
    playing_ = false;
}

bool CCapturePipeline::StartRecording() {
    std::lock_guard<std::mutex> lock(stateLock_);
    // Refused after a loss, when not playing, without a recording branch, or once the recording
    // was finished.
    if (!pipeline_ || lost_ || !playing_ || !videoValve_ || recordFinished_) {
        return false;
    }
    // Both valves open under stateLock_, so FinishRecordingLocked cannot run between them.
    if (audioValve_) {
        g_object_set(audioValve_, "drop", FALSE, nullptr);
    }
    g_object_set(videoValve_, "drop", FALSE, nullptr);
    recordStarted_ = true;
    return true;
}

void CCapturePipeline::Destroy() {
    // StopWatching comes first, so the bus thread cannot run HandleLoss during teardown. The
    // recording is finished before NULL, and the source is stopped only after the pipeline reached
    // NULL.
    StopWatching();
    {
        std::lock_guard<std::mutex> lock(stateLock_);
        FinishRecordingLocked();
        source_.SetStreaming(false);
        if (pipeline_) {
            gst_element_set_state(pipeline_, GST_STATE_NULL);
        }
        playing_ = false;
    }
    source_.Stop();
    if (pipeline_) {
        gst_object_unref(pipeline_);
        pipeline_ = nullptr;
    }
    // These elements belonged to the bin and went with it.
    recordQueue_ = audioQueue_ = videoValve_ = audioValve_ = nullptr;
    // Cleared so the next StartStreaming waits for a new first frame.
    firstFrame_ = false;
}

} // namespace tsl::detail
