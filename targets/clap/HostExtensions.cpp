/*
 * Asks the host once for each extension table and keeps a table only when the functions checked
 * here are non-null, so callers need to test only the table pointer. isAudioThread answers false
 * when the host offers no thread check.
 */
#include "targets/clap/HostExtensions.h"

namespace ORV::Clap
{
namespace
{
template <typename Table>
const Table* find (const clap_host_t& host, const char* id)
{
    // A host without get_extension offers no extension, so every table stays null.
    if (host.get_extension == nullptr)
        return nullptr;

    // The host returns an untyped pointer whose type is determined by the id passed.
    return static_cast<const Table*> (host.get_extension (&host, id));
}
} // namespace

HostExtensions HostExtensions::query (const clap_host_t& host)
{
    HostExtensions e;

    if (auto* t = find<clap_host_params_t> (host, CLAP_EXT_PARAMS); t != nullptr && t->rescan != nullptr && t->request_flush != nullptr)
        e.params = t;

    if (auto* t = find<clap_host_state_t> (host, CLAP_EXT_STATE); t != nullptr && t->mark_dirty != nullptr)
        e.state = t;

    if (auto* t = find<clap_host_gui_t> (host, CLAP_EXT_GUI); t != nullptr && t->request_resize != nullptr)
        e.gui = t;

    if (auto* t = find<clap_host_timer_support_t> (host, CLAP_EXT_TIMER_SUPPORT);
        t != nullptr && t->register_timer != nullptr && t->unregister_timer != nullptr)
        e.timers = t;

    if (auto* t = find<clap_host_posix_fd_support_t> (host, CLAP_EXT_POSIX_FD_SUPPORT);
        t != nullptr && t->register_fd != nullptr && t->unregister_fd != nullptr)
        e.fds = t;

    if (auto* t = find<clap_host_thread_check_t> (host, CLAP_EXT_THREAD_CHECK); t != nullptr && t->is_audio_thread != nullptr)
        e.threadCheck = t;

    return e;
}

bool HostExtensions::isAudioThread (const clap_host_t& host) const
{
    // A host that cannot tell is treated as not being on the audio thread.
    return threadCheck != nullptr && threadCheck->is_audio_thread (&host);
}
} // namespace ORV::Clap
