// ThreadSanitizer build of the camera tests: no outline detector, and the suppressions.

#include "CameraInternal.h"

namespace tsl::detail {

CShowVideoThread::OutlineDetector DefaultOutlineDetector() {
    return {};
}

} // namespace tsl::detail

// GLib's GMutex and GCond are built on futexes, not on pthreads, so ThreadSanitizer does not
// see the ordering they give: memory handed from one thread to another through GLib and
// GStreamer (bus messages, buffers in appsrc and queue, their free on another thread) shows up
// as races inside those libraries and their plugins (also as unlocks of GLib mutexes the
// sanitizer never saw locked). The virtual camera's frames reach the streaming thread only
// through appsrc's GLib-locked queue. GDAL (inside OpenCV's image reader) takes its own locks
// in both orders.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgstreamer-1.0.so.0\n"
           "called_from_lib:libgstbase-1.0.so.0\n"
           "called_from_lib:libgstapp-1.0.so.0\n"
           "called_from_lib:libgstvideo-1.0.so.0\n"
           "called_from_lib:libgstvideo4linux2.so\n"
           "called_from_lib:libgstcoreelements.so\n"
           "called_from_lib:libgstavi.so\n"
           "called_from_lib:libgstx264.so\n"
           "race:libglib\n"
           "race:libgst\n"
           "mutex:libglib\n"
           "mutex:libgst\n"
           "race:tsl::detail::CVirtualFeed::Impl::Render\n"
           "race:tsl::detail::CVirtualFeed::Impl::Push\n"
           "deadlock:CPLAcquireMutex\n";
}
