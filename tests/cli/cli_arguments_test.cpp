// vantrel-cli's command line, run in-process: every option of every command accepted and refused,
// values out of range, unknown options, missing values and arguments, each with its exit code and
// what it printed; the generated help and the version.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "CliRun.h"
#include "JpegFixtures.h"
#include "TestSupport.h"

using ::testing::HasSubstr;

namespace vantrel::test {
namespace {

// A command line. "{in}" stands for a folder holding a.jpg (a photo with a 16x12 Exif thumbnail)
// and sub/b.thm, "{file}" for that a.jpg, "{out}" for an output path that does not exist yet.
struct TArgsCase {
  // The command line before substitution; each argument has its placeholders replaced separately.
  std::vector<std::string> Args;
  // The expected exit code: 0 in the accepted rows, 2 in every refused one.
  int Code = 0;
  // With exit code 0, a piece of stdout that shows the options took effect; otherwise the one
  // line on stderr, after "vantrel-cli: ".
  std::string Expected;
};

// gtest calls this to show a failing case; it prints only the argument list, which is what tells
// the rows apart.
void PrintTo(const TArgsCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.Args);
}

// Replaces every occurrence of each placeholder in turn: with in as root_/in, "{in}/absent"
// becomes root_/in/absent and "{file}" becomes root_/in/a.jpg.
std::string Substitute(std::string text, const std::string& in, const std::string& out) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"{in}", in},
                                    {"{file}", in + "/a.jpg"},
                                    {"{out}", out}}) {
    // Each search resumes at the position of the last replacement, so several copies of one
    // placeholder in a text are all replaced.
    for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
      text.replace(at, name.size(), value);
  }
  return text;
}

class CliArguments : public ::testing::TestWithParam<TArgsCase> {
 protected:
  // gtest builds a fresh fixture, and so a fresh root_, for every row, so each run starts from the
  // same two files.
  void SetUp() override {
    const TByteVector thumbnail = EncodeJpeg({.Width = 16, .Height = 12, .Seed = 2});
    // The photo is a default JPEG with an Exif APP1 segment carrying the 16x12 thumbnail;
    // --thumbnails extracts it as R_a_t1_16x12.JPG.
    const TByteVector photo = InsertAfterSoi(EncodeJpeg({}), MakeExifApp1(thumbnail));
    WriteFileBytes(root_ / "in" / "a.jpg", photo);
    // The same bytes under sub with the THM extension: found only with -r, which is why -r turns 1
    // file found into 2.
    WriteFileBytes(root_ / "in" / "sub" / "b.thm", photo);
  }
  // Both the arguments and the expected texts go through this, so the expected messages name the
  // same paths the run used.
  std::string Substituted(const std::string& text) const {
    return Substitute(text, (root_ / "in").string(), (root_ / "out").string());
  }

  // Constructed with the fixture, before SetUp writes into it.
  TTempDir root_;
};

TEST_P(CliArguments, ExitCodeAndOutput) {
  const TArgsCase& c = GetParam();
  std::vector<std::string> args;
  for (const std::string& arg : c.Args)
    args.push_back(Substituted(arg));
  // Runs the CLI in-process with the substituted arguments, collecting its exit code and both
  // streams.
  const TCliRun run = RunCliCommand(args);
  // On a wrong code, stderr is printed with the failure to show why.
  EXPECT_EQ(run.Code, c.Code) << run.Err;
  if (c.Code == 0) {
    EXPECT_EQ(run.Err, "");
    // Success is checked by a piece of stdout, so a row names only the part proving its options
    // took effect.
    EXPECT_THAT(run.Out, HasSubstr(Substituted(c.Expected)));
  } else {
    // A refusal must print exactly one line, prefixed with the program name, and nothing on
    // stdout.
    EXPECT_EQ(run.Err, "vantrel-cli: " + Substituted(c.Expected) + "\n");
    EXPECT_EQ(run.Out, "");
  }
}

const std::string kOneFound = "Scanning completed. 1 file found.";
const std::string kTwoFound = "Scanning completed. 2 files found.";
const std::string kNoneFound = "Scanning completed. 0 files found.";
// 1/1 means one image selected and one recovered, the two counts the JSON summary reports as
// selected and recovered.
const std::string kOneRecovered = "Recovery finished (1/1 images recovered.)";

// Every option of scan, and recover's own, accepted in each of its spellings.
const std::vector<TArgsCase> kAccepted = {
    {{"scan", "{in}"}, 0, kOneFound},
    {{"scan", "{in}", "-r"}, 0, kTwoFound},
    {{"scan", "{in}", "--subfolders"}, 0, kTwoFound},
    {{"scan", "-r", "{in}", "-t", "thm"}, 0, kOneFound},
    {{"scan", "{in}", "--types", "Jpg,THM,***"}, 0, kOneFound},
    {{"scan", "{in}", "-t", "thm", "-t", "jpg"}, 0, kOneFound},  // the later value counts
    {{"scan", "{in}", "-t", "jpeg"}, 0, kOneFound},              // the JPG type's other spelling
    {{"scan", "{in}", "--types", "THM,JPEG"}, 0, kOneFound},
    {{"scan", "{in}", "-r", "--max", "1"},
     0,
     "Scanning stopped. Maximum number of file reached. 1 file found."},
    {{"scan", "{in}", "-r", "--max=1"},
     0,
     "Scanning stopped. Maximum number of file reached. 1 file found."},
    {{"scan", "{in}", "-r", "--max", "0"}, 0, kTwoFound},  // no limit
    {{"scan", "{in}", "-r", "--max", "99999"}, 0, kTwoFound},
    {{"scan", "{in}", "-r", "--skip", "1"}, 0, kOneFound},
    {{"scan", "{in}", "--skip", "99999"}, 0, kNoneFound},
    {{"scan", "{in}", "--max-size", "9999"}, 0, kOneFound},
    {{"scan", "{in}", "--json"}, 0, R"({"result":0,"message":"Scanning completed.","found":1})"},
    {{"scan", "--", "{in}"}, 0, kOneFound},
    {{"recover", "{in}", "-o", "{out}"}, 0, "Saved successfully: {out}/R_a.JPG\n" + kOneRecovered},
    {{"recover", "{in}", "--output", "{out}", "-r"}, 0, "(2/2 images recovered.)"},
    {{"recover", "{in}", "-o", "{out}", "-t", "thm", "-r"},
     0,
     "Saved successfully: {out}/sub/R_b.JPG"},
    {{"recover", "{in}", "-o", "{out}", "-r", "--max", "1", "--skip", "1", "--max-size", "1"},
     0,
     kOneRecovered},
    {{"recover", "{in}", "-o", "{out}", "--prefix", " P_ "},
     0,
     "Saved successfully: {out}/P_a.JPG"},
    {{"recover", "{in}", "-o", "{out}", "--thumbnails"},
     0,
     "Saved successfully: {out}/R_a_t1_16x12.JPG\n"
     "Recovery finished (1/1 images recovered, 1 thumbnails extracted.)"},
    {{"recover", "{in}", "-o", "{out}", "--thumbnails", "--suffix", "-%w"},
     0,
     "Saved successfully: {out}/R_a-16.JPG"},
    {{"recover", "{in}", "-o", "{out}", "--keep-trailing", "--overwrite"}, 0, kOneRecovered},
    {{"recover", "{in}", "-o", "{out}", "--json"},
     0,
     R"({"recovered":1,"selected":1,"extracted":0,"message":")" + kOneRecovered + "\"}"},
    {{"inspect", "{file}"}, 0, "analysis: a JPEG stream to work on\n"},
    {{"inspect", "{file}", "--keep-trailing"}, 0, "result: intact, "},
    {{"inspect", "{file}", "-o", "{out}"}, 0, "written: {out}\n"},
    {{"inspect", "--output", "{out}", "{file}"}, 0, "written: {out}\n"},
    {{"inspect", "{file}", "--json"}, 0, R"({"file":"{file}","size":)"},
};

// Values refused by an option, with the option's name and the problem.
const std::vector<TArgsCase> kRefusedValues = {
    {{"scan", "{in}", "-t", "jpg,xyz"}, 2, "--types: unknown file type 'xyz'"},
    {{"scan", "{in}", "--types", "jpg,"}, 2, "--types: unknown file type ''"},
    {{"scan", "{in}", "-t", ""}, 2, "--types: needs at least one file type"},
    {{"scan", "{in}", "--max", "-1"}, 2, "--max: expects a whole number from 0 to 99999, not '-1'"},
    {{"scan", "{in}", "--max", "100000"},
     2,
     "--max: expects a whole number from 0 to 99999, not '100000'"},
    {{"scan", "{in}", "--max", "+5"}, 2, "--max: expects a whole number from 0 to 99999, not '+5'"},
    {{"scan", "{in}", "--max", "1", "--max", "x"},
     2,
     "--max: expects a whole number from 0 to 99999, not 'x'"},
    {{"scan", "{in}", "--skip", "12x"},
     2,
     "--skip: expects a whole number from 0 to 99999, not '12x'"},
    {{"scan", "{in}", "--skip", "100000"},
     2,
     "--skip: expects a whole number from 0 to 99999, not '100000'"},
    {{"scan", "{in}", "--max-size", "10000"},
     2,
     "--max-size: expects a whole number from 0 to 9999, not '10000'"},
    {{"scan", "{in}", "--max-size", "1.5"},
     2,
     "--max-size: expects a whole number from 0 to 9999, not '1.5'"},
    {{"recover", "{in}", "-o", "{out}", "--max", "-1"},
     2,
     "--max: expects a whole number from 0 to 99999, not '-1'"},
    {{"recover", "{in}", "-o", "{out}", "-t", "bmp"}, 2, "--types: unknown file type 'bmp'"},
    {{"recover", "{in}", "-o", "{out}", "--prefix", "a/b"},
     2,
     "--prefix: must not hold '/', not 'a/b'"},
    {{"recover", "{in}", "-o", "{out}", "--suffix", "/../%n"},
     2,
     "--suffix: must not hold '/', not '/../%n'"},
    // An empty suffix would give an embedded image the recovered photo's own name.
    {{"recover", "{in}", "-o", "{out}", "--suffix", ""}, 2, "--suffix: must not be empty"},
};

// Options without their value: the option's name and "needs a value".
const std::vector<TArgsCase> kMissingValues = {
    {{"scan", "{in}", "-t"}, 2, "--types: needs a value"},
    {{"scan", "{in}", "--max"}, 2, "--max: needs a value"},
    {{"scan", "{in}", "--skip"}, 2, "--skip: needs a value"},
    {{"scan", "{in}", "--max-size"}, 2, "--max-size: needs a value"},
    {{"recover", "{in}", "-o"}, 2, "--output: needs a value"},
    {{"recover", "{in}", "-o", "{out}", "--prefix"}, 2, "--prefix: needs a value"},
    {{"recover", "{in}", "-o", "{out}", "--suffix"}, 2, "--suffix: needs a value"},
    {{"inspect", "{file}", "--output"}, 2, "--output: needs a value"},
};

// Unknown commands and options, extra and missing arguments, and named folders or files that do
// not exist.
const std::vector<TArgsCase> kRefusedArguments = {
    {{}, 2, "a command is needed"},
    {{"frobnicate", "{in}"}, 2, "unknown command 'frobnicate'"},
    {{"--bogus"}, 2, "unknown option --bogus"},
    {{"scan"}, 2, "scan needs a FOLDER"},
    {{"scan", "-r"}, 2, "scan needs a FOLDER"},
    {{"scan", "{in}", "--bogus"}, 2, "unknown option --bogus"},
    {{"scan", "{in}", "-x"}, 2, "unknown option -x"},
    {{"scan", "{in}", "--max-size=1", "--bogus=1"}, 2, "unknown option --bogus=1"},
    {{"scan", "{in}", "-o", "{out}"}, 2, "unknown option -o"},
    {{"scan", "{in}", "--version"}, 2, "unknown option --version"},
    {{"scan", "{in}", "{in}"}, 2, "unexpected argument '{in}'"},
    {{"scan", "{in}", "inspect"}, 2, "unexpected argument 'inspect'"},
    {{"scan", "{in}/absent"}, 2, "Folder does not exist. ({in}/absent)"},
    {{"recover", "{in}"}, 2, "recover needs -o OUTPUT"},
    {{"recover", "-o", "{out}"}, 2, "recover needs a FOLDER"},
    {{"recover", "{in}", "-o", "{out}", "--bogus"}, 2, "unknown option --bogus"},
    {{"recover", "{in}", "-o", "{file}"}, 2, "The output {file} is not a folder."},
    {{"inspect"}, 2, "inspect needs a FILE"},
    {{"inspect", "{file}", "{file}"}, 2, "unexpected argument '{file}'"},
    {{"inspect", "{file}", "-r"}, 2, "unknown option -r"},
    {{"inspect", "{file}", "--max", "1"}, 2, "unknown option --max"},
    {{"inspect", "{in}/absent.jpg"}, 2, "File does not exist: {in}/absent.jpg"},
};

// Accepted rows, among them: with -r, --max 1 stops at one of the two files and --skip 1 reports
// one; --max 0 means no limit; a later -t replaces an earlier one; the prefix " P_ " is written as
// P_; the suffix -%w on the 16-wide thumbnail gives R_a-16.JPG.
INSTANTIATE_TEST_SUITE_P(Accepted, CliArguments, ::testing::ValuesIn(kAccepted));
// Refused values exit with 2: counts must be plain decimals from 0 to 99999, or 0 to 9999 for
// --max-size, so -1, +5, 12x and 1.5 fail; an empty type, a '/' in a prefix or suffix and an empty
// suffix fail too.
INSTANTIATE_TEST_SUITE_P(RefusedValues, CliArguments, ::testing::ValuesIn(kRefusedValues));
// A missing value is reported by the option's long name even when the short form was typed, as -t
// and -o show.
INSTANTIATE_TEST_SUITE_P(MissingValues, CliArguments, ::testing::ValuesIn(kMissingValues));
// Argument errors exit with 2 as well: no command, an unknown command or option, a second
// positional argument, --version after a command, an output that is a file, and a folder or file
// that does not exist.
INSTANTIATE_TEST_SUITE_P(RefusedArguments, CliArguments, ::testing::ValuesIn(kRefusedArguments));

// The help of a command: the usage line, then each argument's line with what it does and its
// default. The program's help holds every command's.
TEST(CliHelp, EveryCommandAndOptionIsListedWithItsDefault) {
  // One command's expected help: its usage line and the starts of its argument lines.
  struct TCase {
    std::string Command;
    std::string Usage;
    std::vector<std::string> Lines;  // each the start of one line of the help, blanks squeezed
  };
  const std::vector<std::string> scanLines = {
      "FOLDER the folder to scan",
      "-r, --subfolders scan subfolders too",
      "-t, --types TYPES comma-separated file types, any case (JPEG is JPG); \"***\" scans every",
      "--max N stop after N result files, 0 for no limit (0 to 99999, default 0)",
      "--skip N do not report the first N result files (0 to 99999, default 0)",
      "--max-size MB do not read files larger than MB megabytes (0 to 9999, default 30)",
      "--json print JSON Lines"};
  // recover's help is scan's lines followed by recover's own.
  std::vector<std::string> recoverLines = scanLines;
  recoverLines.insert(
      recoverLines.end(),
      {"-o, --output OUTPUT write below this folder, created when missing, mirroring",
       "--prefix P put P in front of every output name (default \"R_\")",
       "--thumbnails also write every embedded image",
       "--suffix PATTERN embedded image names: %n number, %w width, %h height (default",
       "--keep-trailing keep data behind the image's end marker",
       "--overwrite write even where outputs may replace existing files"});
  const std::vector<TCase> cases = {
      {"scan", "Usage: vantrel-cli scan [OPTIONS] FOLDER", scanLines},
      {"recover", "Usage: vantrel-cli recover [OPTIONS] FOLDER", recoverLines},
      {"inspect",
       "Usage: vantrel-cli inspect [OPTIONS] FILE",
       {"FILE the file to inspect", "-o, --output REPAIRED.JPG",
        "--keep-trailing keep data behind the image's end marker", "--json print one JSON object"}},
  };
  // Collapses runs of spaces to one, so the expected lines need not match the help's column
  // alignment: "-r,   --subfolders" becomes "-r, --subfolders".
  const auto squeezed = [](const std::string& text) {
    return std::regex_replace(text, std::regex("[ ]+"), " ");
  };
  const TCliRun program = RunCliCommand({"--help"});
  ASSERT_EQ(program.Code, 0);
  EXPECT_EQ(program.Err, "");
  // The program's own usage line has COMMAND where a command's has FOLDER or FILE.
  EXPECT_THAT(program.Out, HasSubstr("Usage: vantrel-cli [OPTIONS] COMMAND\n"));
  const std::string programHelp = squeezed(program.Out);
  for (const TCase& c : cases) {
    // The long and the short help flag must both pass the same checks.
    for (const char* flag : {"--help", "-h"}) {
      const TCliRun run = RunCliCommand({c.Command, flag});
      ASSERT_EQ(run.Code, 0) << c.Command;
      EXPECT_EQ(run.Err, "");
      EXPECT_THAT(run.Out, HasSubstr(c.Usage + "\n"));
      const std::string help = squeezed(run.Out);
      for (const std::string& line : c.Lines) {
        // Each expected line must begin a line of the help, its indentation squeezed to one space,
        // and appear in both the command's help and the program's full help.
        EXPECT_THAT(help, HasSubstr("\n " + line)) << c.Command;
        EXPECT_THAT(programHelp, HasSubstr("\n " + line)) << c.Command;
      }
    }
  }
  // Asking for help wins over the rest of the command line.
  EXPECT_EQ(RunCliCommand({"scan", "--max", "1", "--help", "--bogus"}).Out,
            RunCliCommand({"scan", "--help"}).Out);
}

TEST(CliHelp, VersionIsTheBuildsVersion) {
  const TCliRun run = RunCliCommand({"--version"});
  EXPECT_EQ(run.Code, 0);
  // VANTREL_VERSION comes from the build, so the output must match it exactly, followed by one
  // line end.
  EXPECT_EQ(run.Out, std::string("vantrel-cli ") + VANTREL_VERSION + "\n");
  EXPECT_EQ(run.Err, "");
}

}  // namespace
}  // namespace vantrel::test
