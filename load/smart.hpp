#pragma once
// A drive's own health counters: what `smartctl --json -a /dev/NAME` says of it. The JSON parser
// is pure; readSmart runs smartctl, which PATH decides, and is "not available" without it.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "load/block_device.hpp"

namespace tervik {

// smartctl's exit status bits (smartctl(8), "RETURN VALUES").
inline constexpr int kSmartCommandLineError = 1 << 0;
inline constexpr int kSmartOpenFailed = 1 << 1;
inline constexpr int kSmartCommandFailed = 1 << 2;  // or a checksum error in its data
inline constexpr int kSmartDiskFailing = 1 << 3;
inline constexpr int kSmartPrefailBelowThreshold = 1 << 4;
inline constexpr int kSmartBelowThresholdBefore = 1 << 5;
inline constexpr int kSmartErrorLogHasErrors = 1 << 6;
inline constexpr int kSmartSelfTestLogHasErrors = 1 << 7;
// Bits 0-2: smartctl could not read the drive; the figures are then missing or incomplete.
inline constexpr int kSmartReadFailed =
    kSmartCommandLineError | kSmartOpenFailed | kSmartCommandFailed;

enum class SmartProtocol { unknown, ata, nvme };

// Each figure is nullopt when the output does not carry it: "not available", never 0.
struct SmartFigures {
  SmartProtocol protocol = SmartProtocol::unknown;
  std::string device;             // device.name, "/dev/sda"
  std::string model;              // model_name
  std::string serial;             // serial_number
  std::optional<bool> passed;     // smart_status.passed
  std::optional<int> exitStatus;  // smartctl.exit_status
  // ATA attributes' raw values: 5, 197, 198, 199.
  std::optional<std::uint64_t> reallocatedSectors;
  std::optional<std::uint64_t> pendingSectors;
  std::optional<std::uint64_t> offlineUncorrectable;
  std::optional<std::uint64_t> crcErrors;
  // NVMe SMART / health log.
  std::optional<std::uint64_t> mediaErrors;
  std::optional<std::uint64_t> errorLogEntries;
  std::optional<std::uint64_t> criticalWarning;
};

// nullopt when the text is not a JSON object.
std::optional<SmartFigures> parseSmartJson(std::string_view text);

// smartctl's whole answer for a drive with full logs is some hundred KiB; more is no answer.
inline constexpr std::size_t kSmartOutputBytes = 4 << 20;

struct SmartReading {
  std::optional<SmartFigures> figures;
  // Why there are no figures: "smartctl not installed", "smartctl did not start", "timed out
  // after 30 s", "exit status 2" or "ended by signal 9" (with no JSON), "no JSON", "over 4 MiB
  // of output"; empty when there are figures.
  std::string unavailable;
  std::optional<int> exitCode;  // the process's own exit status, when it ended by itself
};

// Runs `smartctl --json -a /dev/NAME` (found on `path`, PATH's value; never through a shell),
// reading what it prints until it ends, for at most `limit` and kSmartOutputBytes, and parses it.
// A child it leaves behind holding its output open neither delays the reading nor outlives it.
SmartReading readSmart(const std::string& deviceName,
                       std::chrono::milliseconds limit = std::chrono::seconds(30),
                       std::optional<std::string> path = std::nullopt);
// The program `name` on `path` as execvp would find it; nullopt when there is none.
std::optional<std::filesystem::path> findOnPath(std::string_view name, std::string_view path);

}  // namespace tervik
