#pragma once

#include "targets/clap/abi/ClapAbiExtensions.h"

namespace ORV::Clap
{
/** The host's extension tables that the plug-in uses, asked for once when the plug-in is
    initialised. A table the host does not offer, or offers with a missing function, is null. */
struct HostExtensions
{
    const clap_host_params_t* params = nullptr;
    const clap_host_state_t* state = nullptr;
    const clap_host_gui_t* gui = nullptr;
    const clap_host_timer_support_t* timers = nullptr;
    const clap_host_posix_fd_support_t* fds = nullptr;
    const clap_host_thread_check_t* threadCheck = nullptr;

    /** [message] Asks the host for each table; keeps only complete ones. */
    static HostExtensions query (const clap_host_t& host);

    /** [any] True when the host says this is its audio thread (false when it cannot tell). */
    bool isAudioThread (const clap_host_t& host) const;
};
} // namespace ORV::Clap
