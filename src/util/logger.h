#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace spdlog {
class logger;
}

namespace slv {

// Values match spdlog's levels one to one.
enum class LogLevel : int32_t {
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Critical = 5,
};

// The engine's only logging facade. The logger is created lazily by the first
// message, and nothing the logging library throws ever reaches a caller.
class Logger {
  public:
    Logger() = delete;

    static void init(LogLevel level);
    static void set_level(LogLevel level);
    static void log(LogLevel level, const char* file, const char* function, int line,
                    const std::string& message);
    static void shutdown();

  private:
    static std::shared_ptr<spdlog::logger> logger_impl_;
    static bool initialized_;
};

}  // namespace slv

// Call-site helpers: every message carries its file, bare function name and line.
#define SLV_LOG(level, message) ::slv::Logger::log((level), __FILE__, __func__, __LINE__, (message))
#define SLV_TRACE(message) SLV_LOG(::slv::LogLevel::Trace, message)
#define SLV_DEBUG(message) SLV_LOG(::slv::LogLevel::Debug, message)
#define SLV_INFO(message) SLV_LOG(::slv::LogLevel::Info, message)
#define SLV_WARN(message) SLV_LOG(::slv::LogLevel::Warn, message)
#define SLV_ERROR(message) SLV_LOG(::slv::LogLevel::Error, message)
#define SLV_CRITICAL(message) SLV_LOG(::slv::LogLevel::Critical, message)
