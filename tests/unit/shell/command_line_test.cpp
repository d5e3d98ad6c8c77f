// The command line of the real vel binary: the banner, the options, their
// refusals, and where each report goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fstream>
#include <sstream>
#include "machine_fixture.h"

namespace {

// What one run of vel left behind. The status is -1 until RunVel has collected the child.
struct VelRun {
  int status = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The process id in the name keeps test processes that run at the same time from sharing files.
std::string Scratch(const char* name) {
  return ::testing::TempDir() + "vel_cli_" + std::to_string(getpid()) + "_" + name;
}

// Runs vel with the arguments, standard input from /dev/null, and collects
// both output streams and the exit status.
VelRun RunVel(const std::vector<std::string>& args) {
  std::string outPath = Scratch("stdout"), errPath = Scratch("stderr");
  pid_t pid = fork();
  if (pid == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // execv needs a null pointer after the last argument. The pointers lead into the strings of
    // args, which outlive the call.
    std::vector<char*> argv = {const_cast<char*>(VEL_BINARY)};
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(VEL_BINARY, argv.data());
    // Reached only when execv fails. _exit leaves out the exit handlers and the stream buffers
    // copied from the test process, and 127 differs from the statuses the tests expect.
    _exit(127);
  }
  VelRun r;
  int wstatus = 0;
  // The output files are read only after the child has ended, when they are complete.
  waitpid(pid, &wstatus, 0);
  // Death by a signal becomes 128 plus its number, so signal 11 gives 139 and can't pass for an
  // expected 0 or 1.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = ReadFile(outPath);
  r.err = ReadFile(errPath);
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return r;
}

std::string Describe(const std::vector<std::string>& args) {
  std::string s = "vel";
  for (auto& a : args) s += " '" + a + "'";
  return s;
}

// Writes a package whose part frame's devInstallScript runs `contents`
// (its arguments are the part frame and the remove frame).
std::string WriteInstallPackage(const char* name, pkgformat::Package& pkg, pkgformat::CodeBlockContents contents) {
  // Replaces whatever argument names the caller set, so the script has the two arguments an
  // install script is called with.
  contents.argNames = {"partFrame", "removeFrame"};
  pkgformat::ObjectId script = pkg.AddCodeBlock(contents);
  pkgformat::ObjectId part = pkg.AddFrame({{"devInstallScript", pkgformat::Value::Ptr(script)}});
  pkg.AddRoot(pkgformat::Value::Ptr(part));
  std::vector<uint8_t> bytes;
  std::string error;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
  // return the path.
  EXPECT_TRUE(pkgformat::Write(pkg, bytes, &error)) << error;
  std::string path = Scratch(name);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before vel can open it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// A package whose install script returns nil.
std::string WritePackage(const char* name) {
  pkgformat::Package pkg;
  pkgformat::CodeBlockContents contents;
  pkgformat::EncodeInstruction(contents.instructions, pkgformat::kOpPushConstant, uint16_t(NILREF));
  pkgformat::EncodeInstruction(contents.instructions, pkgformat::kOpSimple, pkgformat::kSimpleReturn);
  return WriteInstallPackage(name, pkg, std::move(contents));
}

// A package whose install script writes the character it reads from
// standard input: Write(_GetChar()).
std::string WriteEchoPackage(const char* name) {
  pkgformat::Package pkg;
  pkgformat::CodeBlockContents contents;
  // The order matters: the push instructions below name these literals by index, 0 for _GetChar
  // and 1 for Write.
  contents.literals = {pkg.Sym("_GetChar"), pkg.Sym("Write")};
  pkgformat::EncodeInstruction(contents.instructions, pkgformat::kOpPushLiteral, 0);
  // A call takes its arguments from the stack with the function's name above them. This one has no
  // arguments, and its result stays on the stack as the single argument of Write.
  pkgformat::EncodeInstruction(contents.instructions, pkgformat::kOpCall, 0);
  pkgformat::EncodeInstruction(contents.instructions, pkgformat::kOpPushLiteral, 1);
  pkgformat::EncodeInstruction(contents.instructions, pkgformat::kOpCall, 1);
  pkgformat::EncodeInstruction(contents.instructions, pkgformat::kOpSimple, pkgformat::kSimpleReturn);
  return WriteInstallPackage(name, pkg, std::move(contents));
}

class CommandLineTest : public ::testing::Test {
 protected:
  // Each test gets a newly written package that loads and runs without output, for cases where a
  // valid package has to stand among the arguments.
  void SetUp() override { pkg = WritePackage("ok.pkg"); }
  void TearDown() override { unlink(pkg.c_str()); }

  // Both streams are compared in full, so an empty string asserts that nothing was written there.
  void ExpectRun(const std::vector<std::string>& args, int status, const std::string& out, const std::string& err) {
    VelRun r = RunVel(args);
    EXPECT_EQ(r.status, status) << Describe(args);
    EXPECT_EQ(r.out, out) << Describe(args);
    EXPECT_EQ(r.err, err) << Describe(args);
  }

  std::string pkg;
};

// Since the directory is missing too, the path fails for output as well as input: opening it for
// writing can't create the file.
const char* const kMissing = "/nonexistent-vel-dir/missing.txt";

}  // namespace

TEST_F(CommandLineTest, BannerForNoArgumentsAndForDashQuestionAlone) {
  // A nullptr stands for a line that must be there and not be empty, but whose text is left open.
  const char* fixed[] = {
      "Vel - a NewtonScript virtual machine",
      "Standalone alpha 3",
      nullptr,
      nullptr,
      "",
      "Usage: Vel package1 [package2...] [options]",
      "Options are case insensitive.",
      "  -G           Prints a message to stderr on garbage collection.",
      "  -H heapSize  Allocates a heap of the specified size in bytes.",
      "  -I filename  Uses a file instead of standard input.",
      "  -O filename  Uses a file instead of standard output.",
  };
  // Text after -? makes no difference as long as it is the only argument.
  for (auto args : {std::vector<std::string>{}, {"-?"}, {"-?x"}, {"-?-H"}}) {
    SCOPED_TRACE(Describe(args));
    VelRun r = RunVel(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_FALSE(r.out.empty());
    // getline yields the same lines with or without a final newline, so that newline is checked by
    // itself.
    EXPECT_EQ(r.out.back(), '\n');
    std::vector<std::string> lines;
    std::stringstream s(r.out);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), std::size(fixed));
    for (size_t i = 0; i < lines.size(); i++) {
      if (fixed[i])
        EXPECT_EQ(lines[i], fixed[i]) << "line " << i + 1;
      else
        EXPECT_FALSE(lines[i].empty()) << "line " << i + 1;
    }
  }
}

TEST_F(CommandLineTest, UnknownOptionsAreReportedOnStandardOutput) {
  // Beside any other argument, even a second -?, the banner option counts as unknown. In the last
  // case -G is accepted and -1 is the one refused.
  struct { std::vector<std::string> args; const char* shown; } cases[] = {
      {{"-?", pkg}, "-?"}, {{pkg, "-?"}, "-?"}, {{"-?", "-?"}, "-?"}, {{"-"}, "-"},
      {{"-x"}, "-x"},      {{"-Zap", pkg}, "-Zap"}, {{"-G", "-1"}, "-1"},
  };
  for (auto& c : cases) ExpectRun(c.args, 1, std::string("main: Unknown parameter ") + c.shown + "\n", "");
}

TEST_F(CommandLineTest, UnknownOptionTextFollowsAnEarlierOutputRedirection) {
  // Arguments take effect in order, so by the time -Q is refused standard output is already the
  // file.
  std::string out = Scratch("redirected.txt");
  ExpectRun({"-O", out, "-Q"}, 1, "", "");
  EXPECT_EQ(ReadFile(out), "main: Unknown parameter -Q\n");
  unlink(out.c_str());
}

TEST_F(CommandLineTest, OptionWithoutItsValue) {
  // The option letter is last each time, with nothing, another option or a package before it.
  for (auto args : {std::vector<std::string>{"-H"}, {"-G", "-h"}, {"-I"}, {"-o"}, {pkg, "-O"}})
    ExpectRun(args, 1, "", "CheckParameter: unexpected end of command line\n");
}

TEST_F(CommandLineTest, HeapSizeOption) {
  const std::string noRoom = "AllocateObject: GC done, still not enough memory\n";
  // Sizes are read as atoi reads them: "abc" gives 0 and " 177xyz" gives 177. When -H is repeated
  // the last value counts, so 0 then 4096 runs and the reverse fails.
  struct { std::vector<std::string> args; int status; std::string err; } cases[] = {
      {{"-H", "0"}, 1, noRoom},
      {{"-h", "abc"}, 1, noRoom},
      {{"-h", "176"}, 1, noRoom},
      {{"-h", "4096"}, 0, ""},
      {{"-H", "-5"}, 1, "main: can't allocate memory for heap\n"},
      // The largest heap of the build, and one byte more (on a 64-bit build
      // 2^31, which reads as a negative size).
      {{"-H", std::to_string(kHaikuMaxHeapSize)}, 0, ""},
      {{"-H", std::to_string(int64_t(kHaikuMaxHeapSize) + 1)}, 1, "main: can't allocate memory for heap\n"},
      // Wider values keep their low 32 bits on every build (a 32-bit atoi
      // would stop at 2^31 - 1): 2^32 + 177, 2^32 and -2^32 + 177; a value
      // beyond 64 bits stops at 2^63 - 1, whose low 32 bits read as -1.
      {{"-H", "4294967473"}, 0, ""},
      {{"-H", "4294967296"}, 1, noRoom},
      {{"-H", "-4294967119"}, 0, ""},
      {{"-H", "99999999999999999999"}, 1, "main: can't allocate memory for heap\n"},
      // The globals frame takes 176 bytes, and nothing may end at the heap's end.
      {{"-H", "176"}, 1, noRoom},
      {{"-H", "177"}, 0, ""},
      {{"-H", " 177xyz"}, 0, ""},
      {{"-H", "0", "-H", "4096"}, 0, ""},
      {{"-H", "4096", "-H", "0"}, 1, noRoom},
      {{"-H", "4096", pkg}, 0, ""},
  };
  for (auto& c : cases) ExpectRun(c.args, c.status, "", c.err);
}

TEST_F(CommandLineTest, CollectionReportOption) {
#ifdef VEL_TORTURE
  GTEST_SKIP() << "torture builds collect at every allocation: -G reports every one";
#endif
  // With a heap of 0 bytes the first allocation already forces a collection, which finds nothing
  // to free, and then the run ends.
  const std::string report =
      "*** GCEntryPoint: before 0\n*** GCEntryPoint: after 0\n"
      "AllocateObject: GC done, still not enough memory\n";
  // Only the first letter after the dash selects the option, in either case.
  for (const char* g : {"-G", "-g", "-Gverbose"}) ExpectRun({g, "-H", "0"}, 1, "", report);
  ExpectRun({"-H", "0", "-G"}, 1, "", report);  // options take effect before the heap exists
}

TEST_F(CommandLineTest, OptionsWithoutPackagesRunQuietly) {
  std::string in = Scratch("in.txt"), out = Scratch("out.txt");
  std::ofstream(in) << "typed\n";
  // The typed line must not show up anywhere, since no script reads it.
  for (auto args : {std::vector<std::string>{"-H", "4096"}, {"-i", in}, {"-O", out}, {pkg}})
    ExpectRun(args, 0, "", "");
#ifndef VEL_TORTURE  // where every allocation collects, -G reports them all
  // Starting up in the default heap needs no collection, so there is nothing to report.
  ExpectRun({"-G"}, 0, "", "");
#endif
  struct stat st;
  // ReadFile returns an empty string for a missing file too, so stat is what shows that -O created
  // it.
  EXPECT_EQ(stat(out.c_str(), &st), 0);
  EXPECT_EQ(ReadFile(out), "");
  unlink(in.c_str());
  unlink(out.c_str());
}

TEST_F(CommandLineTest, RedirectionFailures) {
  ExpectRun({"-I", kMissing}, 1, "", "main: stdin == NULL\n");
  ExpectRun({"-O", kMissing}, 1, "", "main: stdout == NULL\n");
  // Arguments are taken in order: the first package loads, the bad input
  // file ends the run before the second (missing) package is opened.
  ExpectRun({pkg, "-I", kMissing, "/nonexistent-vel-dir/b.pkg"}, 1, "", "main: stdin == NULL\n");
  // The other way round, the missing package ends the run before -I is looked at.
  ExpectRun({"/nonexistent-vel-dir/b.pkg", "-I", kMissing}, 1, "",
            "InstallPackage: can't open package /nonexistent-vel-dir/b.pkg\n");
}

TEST_F(CommandLineTest, PackageFailureAfterOutputRedirectionStillGoesToStandardError) {
  std::string out = Scratch("out2.txt");
  ExpectRun({"-O", out, "/nonexistent-vel-dir/b.pkg"}, 1, "",
            "InstallPackage: can't open package /nonexistent-vel-dir/b.pkg\n");
  EXPECT_EQ(ReadFile(out), "");
  unlink(out.c_str());
}

TEST_F(CommandLineTest, RedirectionOptionsInEitherCase) {
  // One character passing from input to output shows both redirections at work.
  std::string echo = WriteEchoPackage("echo.pkg");
  std::string in = Scratch("echo_in.txt"), out = Scratch("echo_out.txt");
  std::ofstream(in) << "Q";
  // In -Ixyz the extra letters are ignored, and the file name is still the next argument.
  for (const char* i : {"-I", "-i", "-Ixyz"}) {
    ExpectRun({i, in, echo}, 0, "Q", "");
    for (const char* o : {"-O", "-o", "-oxyz"}) {
      SCOPED_TRACE(std::string(i) + " " + o);
      // Without this, the Q of an earlier round could satisfy the check below.
      unlink(out.c_str());
      ExpectRun({i, in, o, out, echo}, 0, "", "");
      EXPECT_EQ(ReadFile(out), "Q");
    }
  }
  unlink(echo.c_str());
  unlink(in.c_str());
  unlink(out.c_str());
}
