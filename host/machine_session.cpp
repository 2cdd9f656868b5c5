#include "host/machine_session.h"

#include <cstdio>

namespace archvane::host {

std::unique_ptr<MachineSession> MachineSession::open(MachineSessionOptions options,
                                                     std::string* error, SessionError* failure) {
    auto fail = [error, failure](SessionFailure step, const char* words, std::string why) {
        if (error) *error = words + why;
        if (failure) *failure = SessionError{step, std::move(why)};
        return nullptr;
    };
    std::string why;
    std::optional<macsim::Machine> machine = macsim::Machine::open(options.machineFolder, &why);
    if (!machine) return fail(SessionFailure::NotAMachine, "Not a simulated Mac: ", why);
    // Before the pane is loaded: its tools are children and find the machine
    // through this variable.
    macsim::exportMachineRoot(*machine, options.access);

    std::unique_ptr<MachineSession> session(new MachineSession(std::move(*machine)));
    // What the services have to say (a tool killed at its deadline) goes to
    // the pane's system log, beside the pane's own lines, from the moment the
    // host has made that log: the load itself already runs a tool.
    if (!options.services.log) {
        MachineSession* self = session.get();
        options.services.log = [self](const std::string& line) {
            if (self->m_log)
                self->m_log->writeLine(line);
            else
                std::fprintf(stderr, "archvane: %s\n", line.c_str());
        };
    }
    session->m_authority =
        std::make_unique<macsim::MacsimAuthority>(session->m_machine, options.authority);
    session->m_services = std::make_unique<macsim::MacsimServices>(
        session->m_machine, *session->m_authority, std::move(options.services));
    session->m_pane = PaneHost::load(
        PaneHostOptions{
            .bundlePath = options.bundlePath,
            .system = *session->m_services,
            .authority = *session->m_authority,
            .alerts = options.alerts,
            .onLogLine = std::move(options.onLogLine),
            .languages = std::move(options.languages),
            .echo = options.echo,
            .onLogReady = [self = session.get()](platform::SystemLog& log) { self->m_log = &log; }},
        &why);
    if (!session->m_pane) return fail(SessionFailure::PaneNotLoaded, "Cannot load the pane: ", why);
    return session;
}

MachineSession::~MachineSession() {
    m_log = nullptr;
    m_pane.reset();
    m_services.reset();
    m_authority.reset();
}

}  // namespace archvane::host
