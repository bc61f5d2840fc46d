#include "Cli.h"

#include <charconv>

#include "Commands.h"

namespace vantrel::cli {
namespace {

constexpr const char* kUsage =
    "usage:\n"
    "  vantrel-cli scan FOLDER [-r] [-t TYPES] [--max N] [--skip N] [--max-size MB] [--json]\n"
    "\n"
    "  -r, --subfolders   scan subfolders too\n"
    "  -t, --types TYPES  comma-separated file types, any case (JPG,CRW,CR2,NEF,PEF,RAF,X3F,ORF,\n"
    "                     SRF,MRW,DCR,THM,JPE,K25,DNG); \"***\" scans every file;\n"
    "                     default: every type but \"***\"\n"
    "  --max N            stop after N result files (0: no limit; default 0)\n"
    "  --skip N           do not report the first N result files (default 0)\n"
    "  --max-size MB      do not read files larger than MB megabytes (default 30)\n"
    "  --json             print JSON Lines\n"
    "\n"
    "  vantrel-cli recover FOLDER -o OUTPUT [scan options] [--prefix P] [--thumbnails]\n"
    "                      [--suffix PATTERN] [--keep-trailing] [--overwrite] [--json]\n"
    "\n"
    "  -o, --output OUTPUT  write below this folder, mirroring FOLDER's tree (created when\n"
    "                       missing)\n"
    "  --prefix P           put P in front of every output name (default \"R_\")\n"
    "  --thumbnails         also write every embedded image\n"
    "  --suffix PATTERN     embedded image names: %n number, %w width, %h height\n"
    "                       (default \"_t%n_%wx%h\")\n"
    "  --keep-trailing      keep data behind the image's end marker\n"
    "  --overwrite          write even where outputs may replace existing files\n"
    "  --json               print JSON Lines\n"
    "\n"
    "  vantrel-cli inspect FILE [-o REPAIRED.JPG] [--keep-trailing] [--json]\n"
    "\n"
    "  -o FILE            write the stream the engine works on\n"
    "  --keep-trailing    keep data behind the image's end marker\n"
    "  --json             print one JSON object\n";

// Results printed so far go out before the error that ends the command.
int ReportError(std::ostream& out, std::ostream& err, const std::exception& error, int code) {
  out.flush();
  err << "vantrel-cli: " << error.what() << '\n';
  return code;
}

}  // namespace

std::int64_t ParseCount(const std::string& flag, const std::string& text, std::int64_t maximum) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 0 || value > maximum) {
    throw TUsageError(flag + " expects a whole number from 0 to " + std::to_string(maximum) +
                      ", not '" + text + "'");
  }
  return value;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           bool showProgress) {
  try {
    if (args.empty()) throw TUsageError("a command is needed");
    if (args[0] == "-h" || args[0] == "--help") {
      out << kUsage;
      return kExitDone;
    }
    if (args[0] == "scan") return RunScan(args, out, err, showProgress);
    if (args[0] == "inspect") return RunInspect(args, out, err);
    if (args[0] == "recover") return RunRecover(args, out, err, showProgress);
    throw TUsageError("unknown command '" + args[0] + "'");
  } catch (const TUsageError& error) {
    err << "vantrel-cli: " << error.what() << "\n\n" << kUsage;
    return kExitUsage;
  } catch (const TInputError& error) {
    return ReportError(out, err, error, kExitUsage);
  } catch (const TRefusedError& error) {
    return ReportError(out, err, error, kExitRefused);
  } catch (const std::exception& error) {
    return ReportError(out, err, error, kExitFailure);
  }
}

}  // namespace vantrel::cli
