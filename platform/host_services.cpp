// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/host_services.h"

namespace archvane::platform {

// Expands log formats and turns a failed assertion into one log line followed by an exception.
// Each "%@" takes the next argument in order; surplus arguments are ignored and a missing one
// prints as "(null)". The text that describe composes becomes the exception's what(), and the
// assertion handler logs that same string, so log and exception agree word for word.
void NSLog(SystemLog& log, std::string_view format, const std::vector<std::string>& arguments) {
    std::string line;
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == '@') {
                if (next < arguments.size())
                    line += arguments[next++];
                else
                    line += "(null)";
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                line += '%';
                ++i;
                continue;
            }
        }
        // Every other character passes unchanged, a '%' that starts no known directive included:
        // "50%d" stays "50%d".
        line += format[i];
    }
    log.writeLine(line);
}

namespace {
std::string describe(const std::string& method, const std::string& object, const std::string& file,
                     int line, const std::string& description) {
    return "*** Assertion failure in " + method + " (" + object + "), " + file + ":" +
           std::to_string(line) + ": " + description;
}
}  // namespace

// The base class is built first, so describe reads the strings before the members move them away.
InternalInconsistencyException::InternalInconsistencyException(std::string method,
                                                               std::string object, std::string file,
                                                               int line, std::string description)
    : std::logic_error(describe(method, object, file, line, description)),
      m_method(std::move(method)),
      m_object(std::move(object)),
      m_file(std::move(file)),
      m_line(line),
      m_description(std::move(description)) {}

void AssertionHandler::handleFailureInMethod(std::string_view method, std::string_view object,
                                             std::string_view file, int line,
                                             std::string_view description) {
    InternalInconsistencyException failure{std::string(method), std::string(object),
                                           std::string(file), line, std::string(description)};
    // Logged before the throw, so the record exists even when a caller swallows the exception.
    m_log.writeLine(failure.what());
    throw failure;
}

}  // namespace archvane::platform
