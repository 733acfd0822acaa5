/*
 * Sends engine messages through one shared spdlog logger to standard output. The first message
 * creates that logger at Info if init has not run, so a program that wants another level calls
 * init earlier or set_level afterwards. Standard exceptions raised on the way end here as a line
 * on stderr and do not reach the caller.
 */
#include "util/logger.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <exception>

#include "util/process_exit.h"

namespace slv {

std::shared_ptr<spdlog::logger> Logger::logger_impl_;
bool Logger::initialized_ = false;

namespace {

constexpr const char* kPattern = "[%H:%M:%S.%e] [%^%l%$] %v";

// 0 to 5 are spdlog's trace to critical; 6, its off value, fails here, so set_level cannot silence
// the logger.
bool is_known_level(LogLevel level) {
    const auto value = static_cast<int32_t>(level);
    return value >= 0 && value <= 5;
}

// Converts by number, so both enums must keep the same order; callers check is_known_level first.
spdlog::level::level_enum to_spdlog(LogLevel level) {
    return static_cast<spdlog::level::level_enum>(static_cast<int32_t>(level));
}

// Cuts after the last slash of either kind: "src/util/a.cpp" gives "a.cpp", and a null file gives
// an empty name.
std::string base_name(const char* file) {
    const std::string path = file != nullptr ? file : "";
    const auto separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string with_call_site(const std::string& message, const char* file, const char* function,
                           int line) {
    return message + " (" + base_name(file) + "-" + (function != nullptr ? function : "") +
           "():" + std::to_string(line) + ")";
}

}  // namespace

void Logger::init(LogLevel level) {
    if (initialized_) {
        return;
    }
    try {
        auto sink =
            std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
        sink->set_pattern(kPattern);
        auto logger = std::make_shared<spdlog::logger>("slv", spdlog::sinks_init_list{sink});
        // An unknown level leaves spdlog's default, info.
        if (is_known_level(level)) {
            logger->set_level(to_spdlog(level));
        }
        // Error and critical lines are flushed at once; lower ones may wait in the output buffer.
        logger->flush_on(spdlog::level::err);
        spdlog::set_default_logger(logger);
        logger_impl_ = std::move(logger);
        // Set last, so a throw above leaves it false and the next log call tries again.
        initialized_ = true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[SLV] Failed to initialize logger: %s\n", e.what());
    }
}

void Logger::set_level(LogLevel level) {
    if (!initialized_ || !is_known_level(level)) {
        return;
    }
    logger_impl_->set_level(to_spdlog(level));
}

void Logger::log(LogLevel level, const char* file, const char* function, int line,
                 const std::string& message) {
    // Lines of objects destroyed while the process exits would reach a
    // logging library that may already be torn down.
    if (ProcessExit::started()) {
        return;
    }
    try {
        if (!initialized_) {
            init(LogLevel::Info);
        }
        const std::string text =
            level == LogLevel::Info ? message : with_call_site(message, file, function, line);
        // A logger that could not be created drops the message: the
        // "Failed to initialize logger" line on stderr already said why.
        if (!initialized_ || !is_known_level(level)) {
            return;
        }
        logger_impl_->log(to_spdlog(level), text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[SLV] Logging error: %s\n", e.what());
    }
}

void Logger::shutdown() {
    if (!initialized_) {
        return;
    }
    try {
        spdlog::shutdown();
        logger_impl_.reset();
        // A later log call builds a new logger at Info; a level set before is lost.
        initialized_ = false;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[SLV] Error during logger shutdown: %s\n", e.what());
    }
}

}  // namespace slv
