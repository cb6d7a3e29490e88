#include "rhai/engine.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velto::rhai {
namespace {

struct FakeShellResult {
  std::int64_t code;
  std::string stdout_text;
  std::string stderr_text;
};

constexpr const char* kShellResultName = "velto::hooks_module::commands::ShellResult";

// An engine set up the way the hook runner sets one up, with host functions that
// record what they were given instead of touching the system.
struct HostEngine {
  Engine engine;
  std::vector<std::string> printed;
  std::vector<std::string> logged;

  HostEngine() {
    engine.on_print([this](std::string_view text) { printed.emplace_back(text); });
    engine.on_debug([this](std::string_view text, Position pos) {
      printed.push_back(std::to_string(pos.line) + ":" + std::to_string(pos.column) + " | " + std::string(text));
    });
    engine.register_type<FakeShellResult>(kShellResultName);
    engine.register_get<FakeShellResult>("code", [](const FakeShellResult& r) { return r.code; });
    engine.register_get<FakeShellResult>("stdout", [](const FakeShellResult& r) { return r.stdout_text; });
    engine.register_get<FakeShellResult>("stderr", [](const FakeShellResult& r) { return r.stderr_text; });
    engine.register_fn("shell", [](std::string command, std::string cwd) {
      if (command == "exit 3") return FakeShellResult{3, "", "failed in " + cwd};
      return FakeShellResult{0, command + "\r\n", ""};
    });
    engine.register_fn("log",
                       [this](std::string level, std::string message) { logged.push_back(level + ":" + message); });
    engine.register_fn("is_git_repo", [](std::string path) { return path == "/repo"; });
    engine.register_fn("play_sound", [](std::string file) { return file.ends_with(".mp3"); });
  }

  // The display text of the result, or the error description.
  std::string run(const std::string& script) {
    auto result = engine.eval(script);
    return result ? result.value().to_display() : result.error().description();
  }
};

struct Case {
  const char* script;
  const char* expected;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    HostEngine host;
    EXPECT_EQ(host.run(c.script), c.expected) << "script: " << c.script;
  }
}

std::string repeated(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(RhaiEngine, HookScriptOutputsAndFailures) {
  expect_cases({
      {"// only a comment\n/* and a block /* nested */ comment */\n", ""},
      {"  \n\t\n", ""},
      {"/// doc comment\nlet x = 1;", ""},
      {"\"git pull done\"", "git pull done"},
      {"1 + 1", "2"},
      {"shell(\"echo hi\", \"/tmp\")", kShellResultName},
      {"type_of(shell(\"echo hi\", \"/tmp\"))", kShellResultName},
      {"workspace_path", "Variable not found: workspace_path (line 1, position 1)"},
      {"let a = 1;\n  a + b", "Variable not found: b (line 2, position 7)"},
      {"foo(1)", "Function not found: foo (i64) (line 1, position 1)"},
      {"is_git_repo(5)", "Function not found: is_git_repo (i64) (line 1, position 1)"},
      {"shell(\"a\")", "Function not found: shell (&str | ImmutableString | String) (line 1, position 1)"},
      {"let x = 1 let y = 2;", "Syntax error: Expecting ';' to terminate this statement (line 1, position 11)"},
      {"log(\"info\", \"x\"",
       "Syntax error: Expecting ')' to close the arguments list of this function call 'log' (line 1, position 16)"},
      {"let s = \"open", "Syntax error: Open string is not terminated (line 1, position 9)"},
      {"9223372036854775807 + 1", "Addition overflow: 9223372036854775807 + 1 (line 1, position 21)"},
      {"-9223372036854775808 - 1", "Subtraction overflow: -9223372036854775808 - 1 (line 1, position 22)"},
      {"abs(-9223372036854775808)", "Negation overflow: --9223372036854775808 (line 1, position 1)"},
      {"- -9223372036854775808", "Negation overflow: --9223372036854775808 (line 1, position 1)"},
      {"-0x8000000000000000", "Negation overflow: --9223372036854775808 (line 1, position 1)"},
      {"let big = 4611686018427387904;\nbig * 2",
       "Multiplication overflow: 4611686018427387904 * 2 (line 2, position 5)"},
      {"10 / 0", "Division by zero: 10 / 0 (line 1, position 4)"},
      {"throw \"stop\";", "Runtime error: stop (line 1, position 1)"},
      {"fn f(x) { x + y }\nf(1)",
       "Variable not found: y (line 1, position 15)\nin call to function 'f' (line 2, position 1)"},
  });
}

TEST(RhaiEngine, ShellResultPropertiesAndHostFunctions) {
  HostEngine host;
  EXPECT_EQ(host.run("let r = shell(\"exit 3\", \"C:/work\"); `${r.code}|${r.stdout}|${r.stderr}`"),
            "3||failed in C:/work");
  EXPECT_EQ(host.run("let r = shell(\"echo hi\", \"\"); r.stdout.trim(); r.stdout.len()"), "9");
  EXPECT_EQ(host.run("let r = shell(\"echo hi\", \"\"); r.code = 1;"),
            "Function not found: set$code (velto::hooks_module::commands::ShellResult, i64) (line 1, position 33)");
  EXPECT_EQ(host.run("[is_git_repo(\"/repo\"), \"/other\".is_git_repo(), play_sound(\"a.mp3\")]"),
            "[true, false, true]");
  EXPECT_EQ(host.run("log(\"warn\", \"careful\"); \"info\".log(\"done\")"), "");
  EXPECT_EQ(host.logged, (std::vector<std::string>{"warn:careful", "info:done"}));
  EXPECT_EQ(host.run("[shell(\"x\", \"y\")]"), std::string("[") + kShellResultName + "]");

  // A failing host function fails the script like a thrown error, and can be caught.
  host.engine.register_fn("refuse", [](std::string why) -> bool { throw ScriptError(why); });
  EXPECT_EQ(host.run("let x = 1;\nrefuse(\"no access\")"), "Runtime error: no access (line 2, position 1)");
  EXPECT_EQ(host.run("try { refuse(\"no\") } catch (e) { `caught: ${e}` }"), "caught: Runtime error: no");
}

TEST(RhaiEngine, RunsTheSettingsPageExamples) {
  const std::string git_pull =
      "// Example: auto git pull on Git repo\n"
      "// workspace_path: 当前打开的文件夹路径\n"
      "if is_git_repo(workspace_path) {\n"
      "    let result = shell(\"git pull\", workspace_path);\n"
      "    if result.code == 0 {\n"
      "        log(\"info\", \"git pull ok: \" + result.stdout);\n"
      "    } else {\n"
      "        log(\"warn\", \"git pull failed: \" + result.stderr);\n"
      "    }\n"
      "} else {\n"
      "    log(\"info\", \"not a git repo, skip\");\n"
      "}\n";
  for (const auto& [folder, expected] : std::vector<std::pair<std::string, std::string>>{
           {"/repo", "info:git pull ok: git pull\r\n"}, {"/plain", "info:not a git repo, skip"}}) {
    HostEngine host;
    Scope scope;
    scope.push("workspace_path", Dynamic(folder));
    auto result = host.engine.eval(git_pull, scope);
    ASSERT_TRUE(result) << result.error().description();
    EXPECT_EQ(result.value().to_display(), "");
    EXPECT_EQ(host.logged, std::vector<std::string>{expected});
  }
  HostEngine host;
  EXPECT_EQ(host.run("// 异步播放，不阻塞后续脚本执行\n"
                     "let ok = play_sound(\"hello.mp3\");\n"
                     "if ok { log(\"info\", \"启动音频播放成功\"); } else { log(\"warn\", \"启动音频播放失败\"); }"),
            "");
  EXPECT_EQ(host.logged, std::vector<std::string>{"info:启动音频播放成功"});
  EXPECT_EQ(host.run("let 路径 = 1;"), "Syntax error: Unexpected '路' (line 1, position 5)");
}

TEST(RhaiEngine, LanguageFeatures) {
  expect_cases({
      // closures capture by sharing; function pointers, currying
      {"let y = 10; let add = |x| x + y; y = 32; add.call(10)", "42"},
      {"let n = 0; let bump = || { n += 1; n }; bump.call(); bump.call(); n", "2"},
      {"fn mul(a, b) { a * b } let triple = Fn(\"mul\").curry(3); triple.call(14)", "42"},
      {"[1, 2, 3].map(|v, i| v * 10 + i)", "[10, 21, 32]"},
      {"let obj = #{count: 1, inc: |n| this.count += n}; obj.inc(4); obj.count", "5"},
      {"fn scale(k) { this *= k } let x = 6; x.scale(7); x", "42"},
      // switch as an expression, with alternatives, ranges and guards
      {"let v = 7; switch v { 1 | 2 => \"small\", 3..=9 if v != 5 => \"mid\", _ => \"big\" }", "mid"},
      {"let r = switch \"b\" { \"a\" => 1, \"b\" => { let t = 2; t * 10 } _ => 0 }; r", "20"},
      {"switch 99 { 1 => 1 }", ""},
      // try/catch: thrown values, engine errors as text, rethrow
      {"try { throw #{code: 7} } catch (e) { e.code }", "7"},
      {"try { let a = [1]; a[3] } catch (e) { e }", "Array index 3 out of bounds: only 1 element in array"},
      {"try { try { throw 1 } catch { throw } } catch (e) { e + 1 }", "2"},
      {"fn fail() { throw \"inner\" } try { fail() } catch (e) { `got ${e}` }", "got inner"},
      // interpolation and string forms
      {"let name = \"Bob\"; let n = 3; `${name} has ${n * 2} ${if n > 1 { \"items\" } else { \"item\" }}`",
       "Bob has 6 items"},
      {"`a``b ${`nested ${1 + 1}`}`", "a`b nested 2"},
      {"\"tab\\tquote\\\" \\u2764 \\x41\"", "tab\tquote\" ❤ A"},
      {"#\"raw \\n text\"#", "raw \\n text"},
      {"let s = \"hello\"; [s[0], s[-1], s.len(), s.sub_string(1, 3), s.index_of('l')]", "['h', 'o', 5, \"ell\", 2]"},
      {"let s = \" a,b \"; s.trim(); s.split(\",\")", "[\"a\", \"b\"]"},
      {"let s = \"x\"; s.pad(3, '-'); s += 1; s.to_upper()", "X--1"},
      // display forms of containers
      {"[1, \"two\", 3.0, 'c', (), true, [2]]", "[1, \"two\", 3.0, 'c', (), true, [2]]"},
      {"#{b: 2, a: \"x\", \"key with space\": [1]}", "#{\"a\": \"x\", \"b\": 2, \"key with space\": [1]}"},
      {"let m = #{}; m.k = #{inner: 1}; m.k.inner += 1; m", "#{\"k\": #{\"inner\": 2}}"},
      // a method on a property of a temporary map evaluates the map once
      {"let n = 0; let f = || { n += 1; #{a: [1, 2]} }; f.call().a.len(); n", "1"},
      {"Fn(\"foo\")", "Fn(foo)"},
      {"0..=5", "0..=5"},
      {"1.5e20", "1.5e20"},
      {"2.0 * 3", "6.0"},
      // loops and control flow
      {"let s = 0; for i in 0..=4 { if i == 2 { continue; } s += i; } s", "8"},
      {"let s = 0; for (v, i) in [5, 6] { s += v * i; } s", "6"},
      {"let out = \"\"; for c in \"abc\" { out = c + out; } out", "cba"},
      {"let i = 0; loop { i += 1; if i == 4 { break; } } i", "4"},
      {"let i = 0; do { i += 2 } until i >= 5; i", "6"},
      {"let i = 10; while i > 0 { i -= 3 } i", "-2"},
      {"fn first_even(a) { for x in a { if x % 2 == 0 { return x; } } -1 } first_even([3, 5, 8, 9])", "8"},
      {"let x = if false { 1 }; x", ""},
      {"for x in #{a: 1} {}", "For loop expects iterable type (line 1, position 10)"},
      // operators and precedence
      {"2 + 3 * 4 ** 2 - 10 % 4", "48"},
      {"-2 ** 2", "4"},
      {"1 << 4 | 1 & 3", "17"},
      {"1 < 2 == true && !false", "true"},
      {"42 == 42.0", "true"},
      {"() ?? \"default\"", "default"},
      {"let m = (); m?.field ?? \"none\"", "none"},
      {"[2 in [1, 2], \"ell\" in \"hello\", 'z' in \"hello\", \"a\" in #{a: 1}, 5 in 0..5]",
       "[true, true, false, true, false]"},
      {"const LIMIT = 3; LIMIT = 4;", "Syntax error: Cannot assign to constant 'LIMIT' (line 1, position 18)"},
      // standard library odds and ends
      {"let a = [3, 1, 2]; a.sort(); a.reverse(); a.insert(1, 9); a.remove(0); a", "[9, 2, 1]"},
      {"let a = [1, 2, 3, 4]; [a.filter(|v| v > 2), a.reduce(|s, v| s + v, 0), a.index_of(3), a.extract(1, 2)]",
       "[[3, 4], 10, 2, [2, 3]]"},
      {"let a = [1, 2, 3]; let b = a; b.push(4); [a.len(), b.len()]", "[3, 4]"},
      {"let m = #{a: 1, b: 2}; m.remove(\"a\"); [m.keys(), m.values(), m.contains(\"b\"), m.get(\"z\")]",
       "[[\"b\"], [2], true, ()]"},
      {"[abs(-3), sign(-2.5), max(2, 7), min(1.5, 0.5), floor(2.7), sqrt(16.0), to_int(3.9), to_float(2)]",
       "[3, -1, 7, 0.5, 2.0, 4.0, 3, 2.0]"},
      {"[parse_int(\"42\") + 1, parse_float(\"2.5\"), \"17\".parse_int()]", "[43, 2.5, 17]"},
      {"parse_int(\"x1\")", "Error parsing integer number 'x1': invalid digit found in string (line 1, position 1)"},
      {"[type_of(1), type_of(1.0), type_of(\"\"), type_of('c'), type_of([]), type_of(#{}), type_of(()), type_of(|| 1), "
       "type_of(timestamp())]",
       "[\"i64\", \"f64\", \"string\", \"char\", \"array\", \"map\", \"()\", \"Fn\", \"timestamp\"]"},
      {"let t = timestamp(); t.elapsed >= 0.0 && type_of(t.elapsed) == \"f64\"", "true"},
      {"let x = 1; [is_def_var(\"x\"), is_def_var(\"y\")]", "[true, false]"},
      {"fn two(a, b) {} [is_def_fn(\"two\", 2), is_def_fn(\"two\", 1)]", "[true, false]"},
      {"let x = 5; exit(x * 2); 99", "10"},
      {"fn f() { return 3; } f() + 1", "4"},
  });
}

TEST(RhaiEngine, LoopsGiveTheirBreakValue) {
  expect_cases({
      {"do { break 42; } while false", "42"},
      {"let x = 3; while x > 0 { break x * 2; }", "6"},
      {"loop { break 42; }", "42"},
      {"let r = loop { break \"found\"; }; r", "found"},
      {"let i = 0; let r = while i < 10 { i += 1; if i == 4 { break i * 10; } }; r", "40"},
      {"let r = for (x, n) in [5, 6, 7] { if x == 6 { break n; } }; r", "1"},
      {"let r = for x in 0..3 {}; type_of(r)", "()"},
      {"let r = do { break; } until true; r", ""},
      {"fn f() { loop { break 7; } } f()", "7"},
      {"let i = 0; do { i += 1; } until i == 3", ""},
  });
}

TEST(RhaiEngine, MutatingFunctionsAsFunctionCalls) {
  expect_cases({
      {"let a = [1]; push(a, 2); a", "[1, 2]"},
      {"let y = [1]; pad(y, 3, 42); y", "[1, 42, 42]"},
      {"let a = [3, 1, 2]; sort(a); a", "[1, 2, 3]"},
      {"let s = \"ab\"; append(s, \"c\"); s", "abc"},
      {"let m = #{a: 1, b: 2}; remove(m, \"a\"); m", "#{\"b\": 2}"},
      {"let a = [1, 2]; let x = pop(a); [x, a]", "[2, [1]]"},
      {"const A = [1]; push(A, 2); A", "[1]"},
      {"let n = [1]; let f = || push(n, 9); f.call(); n", "[1, 9]"},
  });
}

TEST(RhaiEngine, StringsAndCharactersMeetAsStrings) {
  expect_cases({
      {"\"x\" == 'x'", "true"},
      {"'x' == \"x\"", "true"},
      {"\"xy\" == 'x'", "false"},
      {"\"\" < 'c'", "true"},
      {"'d' > \"cat\"", "true"},
      {"\"hello\" - 'l'", "heo"},
      {"\"hello\" - \"ll\"", "heo"},
      {"let s = \"banana\"; s -= \"an\"; s", "ba"},
      {"'a' + 'b'", "ab"},
      {"['x', \"y\"].contains(\"x\")", "true"},
  });
}

TEST(RhaiEngine, FloatComparisonsFollowTheEpsilonRules) {
  expect_cases({
      {"0 < 1e-16", "false"},
      {"1e-16 > 0", "false"},
      {"1e-16 == 0", "true"},
      {"1e-15 > 0", "true"},
      {"1e-15 == 0", "false"},
      {"1e-28 > 1e-29", "true"},
      {"0.1 + 0.2 == 0.3", "true"},
      {"0.1 + 0.2 != 0.3", "false"},
      {"1.0 + 1e-17 >= 1", "true"},
      {"1 <= 1.0 - 1e-17", "true"},
      {"[0.1 + 0.2] == [0.3]", "true"},
      {"let inf = 1.0 / 0.0; [inf == inf, inf > 1e300]", "[true, true]"},
  });
}

TEST(RhaiEngine, NegativeShiftsGoTheOtherWay) {
  expect_cases({
      {"let x = 8; x <<= -1; x", "4"},
      {"let x = 8; x >>= -2; x", "32"},
      {"1 << -64", "Left-shift by too many bits: 1 << -64 (line 1, position 3)"},
      {"-16 >> 2", "-4"},
  });
}

TEST(RhaiEngine, LiteralsAndStrings) {
  expect_cases({
      {"[0X1f, 0O17, 0B101, 0x_ff]", "[31, 15, 5, 255]"},
      {"let x = 0.; [x, type_of(x), 2.]", "[0.0, \"f64\", 2.0]"},
      {"[0..3, 1.abs()]", "[0..3, 1]"},
      // i64::MIN is a literal only with its minus.
      {"[-9223372036854775808, -9_223_372_036_854_775_808]", "[-9223372036854775808, -9223372036854775808]"},
      {"-9223372036854775807 - 1", "-9223372036854775808"},
      {"9223372036854775808", "Syntax error: Invalid number: '9223372036854775808' (line 1, position 1)"},
      {"\"say \"\"hi\"\"\"", "say \"hi\""},
      {"let x = \"hello, \\\n         world\\\n           again\"; x", "hello, world  again"},
      {"let s = \"hello\"; [s[1..3], s[..2], s[3..], s[1..=3], s[-2..9]]",
       "[\"el\", \"he\", \"lo\", \"ell\", \"hello\"]"},
      {"let a = [1, 2, 3, 4, 5]; [a[1..=3], a[..2], a[3..]]", "[[2, 3, 4], [1, 2], [4, 5]]"},
  });
}

TEST(RhaiEngine, BitFields) {
  expect_cases({
      {"let x = 0b1011_0110; [x[1..=3], x[4..8], x[0], x[-1]]", "[3, 11, false, false]"},
      {"let x = 0; x[4..=7] = 0xF; x[0] = true; x", "241"},
      {"let x = 255; x[2..4] = 0; x", "243"},
      {"let x = 1; x[64..65]", "Bit-field index 64 out of bounds: only 64 bits in number (line 1, position 16)"},
  });
}

TEST(RhaiEngine, FunctionsPointersAndScopes) {
  expect_cases({
      {"fn dbl(x) { x * 2 } let f = dbl; [call(f, 4), f.call(5), type_of(f)]", "[8, 10, \"Fn\"]"},
      {"let f = |x| x + 1; f(41)", "42"},
      {"fn apply(f, v) { f(v) } apply(|x| x * 3, 5)", "15"},
      {"fn is_even(n) { n % 2 == 0 } [1, 2, 3, 4].filter(is_even)", "[2, 4]"},
      {"const LIMIT = 5; fn over(x) { x > global::LIMIT } [over(3), over(9)]", "[false, true]"},
      {"fn f() { global::NOPE } f()",
       "Variable not found: global::NOPE (line 1, position 10)\nin call to function 'f' (line 1, position 25)"},
      {"fn bump() { x += 1; y = x * 2; } let x = 1; let y = 0; bump!(); bump!(); [x, y]", "[3, 6]"},
      {"let x = 2; let r = eval(\"x * 21\"); r", "42"},
      {"let x = 1; eval(\"x = 10; let kept = 3;\"); [x, is_def_var(\"kept\"), kept]", "[10, true, 3]"},
      {"eval(\"1 +\")",
       "Syntax error: Script is incomplete (line 1, position 4)\nin call to function 'eval' (line 1, position 1)"},
      {"fn string.calc(x) { this.len() + x } fn i64.calc(x) { this * x } [\"abc\".calc(1), 6.calc(7)]", "[4, 42]"},
      {"fn string.calc() { 1 } [1].calc()", "Function not found: calc (array) (line 1, position 28)"},
      {"fn f(x) { x } fn f(y) { y }",
       "Syntax error: Function 'f' with 1 parameter already exists (line 1, position 18)"},
      {"fn f(x) { x } fn f(a, b) { a + b } f(1) + f(2, 3)", "6"},
      {"[1, 2].map(|| this * 10)", "[10, 20]"},
      {"[1, 5, 9].filter(|| this > 2)", "[5, 9]"},
      {"let add = |x| this + x; let plus2 = add.curry(2); let v = 40; v.call(plus2)", "42"},
      {"let x = (); x?.foo.bar", ""},
      {"let m = #{a: ()}; m.a?.b.c", ""},
      {"let m = #{a: #{b: 7}}; m?.a.b", "7"},
      {"[1 !in [1, 2], 3 !in [1, 2], 'z' !in \"abc\"]", "[false, true, true]"},
  });
}

TEST(RhaiEngine, ParseTimeErrors) {
  expect_cases({
      {"let a = [1]; a[()]", "Syntax error: Array access expects integer index, not () (line 1, position 16)"},
      {"#{a: 1}[0]", "Syntax error: Object map access expects string index, not a number (line 1, position 9)"},
      {"fn f() { [1] } f()[0] = 2;", "Syntax error: Expression cannot be assigned to (line 1, position 16)"},
      {"let a = #{}; a.keys().x = 1;", "Syntax error: Expression cannot be assigned to (line 1, position 16)"},
      {"switch 5 { 0..10 => 1, 5 => 2 }", "Syntax error: Duplicated switch case (line 1, position 24)"},
      {"switch x { 10..20 => (), 20..=42 => 'a', 25..45 => 'z', 42.0 => 'x', 30..100 => true }",
       "Syntax error: Duplicated switch case (line 1, position 57)"},
      {"switch 1 { _ => 1, 1 => 2 }", "Syntax error: Default switch case must be the last (line 1, position 20)"},
  });
}

// Ranges with an open start or end, and ends counted from the end when negative, select the
// same part of a string, array or BLOB whether they index it or are passed to a function.
TEST(RhaiEngine, RangesInIndexingAndArguments) {
  expect_cases({
      {"let s = \"hello\"; [s[..], s[..=], s[1..], s[..2], s[..=1]]",
       "[\"hello\", \"hello\", \"ello\", \"he\", \"he\"]"},
      {"\"hello\"[1..-1]", "ell"},
      {"\"hello\"[1..=-1]", "ello"},
      {"\"hello\"[3..1]", ""},
      // assigning through a range replaces that part, whatever the new part's length
      {"let y = \"hello\"; y[1..3] = \"iii\"; y", "hiiilo"},
      {"let s = \"hello\"; s[..] = \"x\"; s", "x"},
      {"let s = \"h\u00e9llo\"; s[1..=-2] = 'a'; s", "hao"},
      {"let s = \"ab\"; s[1..] += \"cd\"; s", "abcd"},
      {"let s = \"ab\"; s[0..1] = 5", "Data type incorrect: i64 (expecting string) (line 1, position 25)"},
      // as arguments
      {"let s = \"hello\"; crop(s, ..); s", "hello"},
      {"let s = \"hello\"; s.crop(1..-1); s", "ell"},
      {"\"hello\".sub_string(..3)", "hel"},
      {"let a = [1, 2, 3, 4, 5]; [a[1..-1], a[..], a.extract(1..=-2)]", "[[2, 3, 4], [1, 2, 3, 4, 5], [2, 3, 4]]"},
      {"let a = [1, 2, 3, 4, 5]; let d = a.drain(..2); a.splice(1.., [9]); [a, d]", "[[3, 9], [1, 2]]"},
      {"let b = blob(5, 1); [b[1..-1].len(), b[..].len(), blob(4, 2).parse_le_int(..2)]", "[3, 5, 514]"},
      // bit fields: no bit past the 64th, and no counting from the end
      {"10[1..]", "5"},
      {"let x = 10; x[1..=63]", "5"},
      {"10[1..99]", "Bit-field index 99 out of bounds: only 64 bits in number (line 1, position 5)"},
      {"10[1..=64]", "Bit-field index 64 out of bounds: only 64 bits in number (line 1, position 5)"},
      {"10[0..-1]", "Bit-field index -1 out of bounds: only 64 bits in number (line 1, position 5)"},
      {"let x = 0; x[60..=70] = 1; x",
       "Bit-field index 70 out of bounds: only 64 bits in number (line 1, position 16)"},
      {"255.get_bits(4..99)", "Bit-field index 99 out of bounds: only 64 bits in number (line 1, position 5)"},
      {"let x = 0; x[..] = -1; x", "-1"},
  });
}

// eval runs its text as if pasted at the call: what it declares at its top level stays in the
// caller's scope until the caller's block ends.
TEST(RhaiEngine, EvalRunsInTheCallersScope) {
  expect_cases({
      {"let x = 10; fn foo(x) { x += 12; x } let script = \"let y = x;\"; script += \"y += foo(y);\"; "
       "script += \"x + y\"; let result = eval(script); [result, x, y]",
       "[42, 10, 32]"},
      {"let script = \"x += 32\"; let x = 10; eval(script); x", "42"},
      {"eval(\"let x = 42\"); x", "42"},
      {"eval(\"{ let z = 1 }\"); z", "Variable not found: z (line 1, position 24)"},
      {"{ eval(\"let z = 1\"); } z", "Variable not found: z (line 1, position 24)"},
      {"eval(\"let x = 1\"); eval(\"x += 1\"); x", "2"},
      {"let x = 1; eval(\"let x = 2\"); x", "2"},
      {"eval(\"const X = 42\"); fn f() { global::X } f()", "42"},
      {"eval(\"const C = 1\"); C = 2", "Cannot modify constant: C (line 1, position 22)"},
      {"let n = 0; for i in 0..5 { eval(\"let t = i\"); n += t; } [n, is_def_var(\"t\")]", "[10, false]"},
      // what it declares inside a block shadows the outer variable there, and no further
      {"let foo = 42; { { { eval(\"let foo = 123\"); } } } foo", "42"},
      {"let x = 999; eval(\"let x = x - 1000\"); let y = if x < 0 { eval(\"let x = 42\"); x } else { 0 }; x + y", "41"},
      {"const XYZ = 123; fn foo() { global::XYZ } { eval(\"const XYZ = 42;\"); } foo()", "123"},
      {"let x = 1; let r = { eval(\"let x = 2\"); x }; [r, x]", "[2, 1]"},
      {"let x = 1; loop { eval(\"let x = 2\"); () ?? break; } x", "1"},
      {"let x = 1; try { eval(\"let x = 2\"); throw 0; } catch {} x", "1"},
      {"let x = 1; let f = || x; eval(\"let x = 2\"); [x, f.call()]", "[2, 1]"},
      {"fn f() { eval(\"let q = 5\"); q * 2 } [f(), is_def_var(\"q\")]", "[10, false]"},
      // a closure made by the text, or after it, shares the variable it declared
      {"eval(\"let x = 1; let g = || x;\"); x = 7; g.call()", "7"},
      {"eval(\"let n = 1\"); let bump = || n += 1; bump.call(); bump.call(); n", "3"},
      {"eval(\"fn foo() { 1 }\")",
       "Syntax error: Function definitions must be at global level and cannot be inside a block or another function "
       "(line 1, position 1)\nin call to function 'eval' (line 1, position 1)"},
      {"\"print(42)\".eval()", "Function not found: eval (&str | ImmutableString | String) (line 1, position 13)"},
  });
}

TEST(RhaiEngine, EvalStaysWithinTheScriptsLimits) {
  for (const auto& c : std::vector<Case>{
           {"try { eval(\"loop {}\") } catch { 1 }", "Too many operations (line 1, position 1)"},
           {"let k = 0; loop { eval(\"k += 1\"); }", "Too many operations (line 1, position 19)"},
           {"let s = \"eval(s)\"; eval(s)", "Stack overflow (line 1, position 1)"},
           {"fn f() { eval(\"f()\") } f()", "Stack overflow (line 1, position 1)"},
           {"eval(\"eval(\\\"eval(\\\\\\\"1 + 1\\\\\\\")\\\")\")", "2"},
       }) {
    Engine engine;
    engine.set_max_operations(5000);
    engine.set_max_call_levels(20);
    auto result = engine.eval(c.script);
    EXPECT_EQ(result ? result.value().to_display() : result.error().description(), c.expected) << c.script;
  }
  // The depth limit holds for the text, and a hook's time limit (the progress callback) ends it.
  Engine engine;
  std::string deep = "eval(\"" + std::string(70, '(') + "1" + std::string(70, ')') + "\")";
  EXPECT_EQ(engine.eval(deep).error().message,
            "Syntax error: Expression exceeds maximum complexity (line 1, position 65)\nin call to function 'eval'");
  engine.on_progress([](std::uint64_t count) -> std::optional<Dynamic> {
    if (count >= 2048) return Dynamic("time is up");
    return std::nullopt;
  });
  EXPECT_EQ(engine.eval("eval(\"let i = 0; loop { i += 1 }\")").error().message, "Script terminated: time is up");
}

// `f!(...)` runs a script function on the caller's variables; `break`, `continue`, `return` and
// `throw` may stand where an expression does, and a loop's value is what its `break` gives.
TEST(RhaiEngine, CallsInTheCallersScopeAndLoopsAsExpressions) {
  expect_cases({
      {"fn foo(y) { x += y; let z = 0; x } let x = 1; [foo!(41), x]", "[42, 42]"},
      {"fn foo(y) { x += y; let z = 0; x } let x = 1; foo(41)",
       "Variable not found: x (line 1, position 13)\nin call to function 'foo' (line 1, position 47)"},
      {"fn foo(y) { x += y; let z = 0; x } let x = 1; foo!(41); z", "Variable not found: z (line 1, position 57)"},
      {"fn foo(y) { x += y; x } let x = 1; foo!(41); let f = Fn(\"foo\"); [call!(f, 42), x]", "[84, 84]"},
      {"fn foo(y) { x += y; x } let f = Fn(\"foo\").curry(2); let x = 1; call!(f); x", "3"},
      {"const X = 1; fn bump() { X += 1 } bump!()",
       "Cannot modify constant: X (line 1, position 26)\nin call to function 'bump' (line 1, position 35)"},
      {"let x = 1; x.method!()",
       "Syntax error: 'method!' cannot be called in the caller's scope in method-call style (line 1, position 20)"},
      {"let f = Fn(\"foo\"); f.call!(41)",
       "Syntax error: 'call!' cannot be called in the caller's scope in method-call style (line 1, position 26)"},
      {"h::greet!()",
       "Syntax error: 'h::greet!' cannot call a namespace-qualified function in the caller's scope (line 1, position "
       "9)"},
      {"foo!(1)", "Function not found: foo! (i64) (line 1, position 1)"},
      // break with a value, from inside an expression
      {"let x = (); let r = for i in 0..3 { x ?? break 42; }; r", "42"},
      {"let i = 0; let x = (); let r = while i < 10 { i += 1; x ?? break i * 2; }; r", "2"},
      {"let x = (); loop { x ?? break 7 }", "7"},
      {"let x = (); let r = do { x ?? break \"done\"; } while true; r", "done"},
      {"let v = []; for i in 0..5 { let y = if i % 2 == 0 { () } else { i }; y ?? continue; v.push(y); } v", "[1, 3]"},
      {"fn f(x) { let y = x ?? return \"none\"; y * 2 } [f(()), f(21)]", "[\"none\", 42]"},
      {"let x = (); x ?? throw \"missing\"", "Runtime error: missing (line 1, position 18)"},
      {"let x = () ?? break 1;",
       "Syntax error: Break statement should only be used inside a loop (line 1, position 15)"},
      // loops as expressions
      {"1 + loop { break 41 }", "42"},
      {"let r = loop { loop { break 1; } break 2; }; r", "2"},
      {"[for x in [1, 2, 3] { if x > 1 { break x * 10 } }, while false {}]", "[20, ()]"},
  });
}

// What the parse rejects, what fails only when it runs, and what is no error at all.
TEST(RhaiEngine, ChecksAtTheRightTime) {
  const std::string complexity = "Syntax error: Expression exceeds maximum complexity";
  expect_cases({
      // when parsing
      {"[1, 2, 3][true && false]",
       "Syntax error: Array access expects integer index, not a boolean (line 1, position 16)"},
      {"#{a: 1}[true || false]",
       "Syntax error: Object map access expects string index, not a boolean (line 1, position 14)"},
      {"[1][1.5]", "Syntax error: Array access expects integer index, not a float (line 1, position 5)"},
      {"#{a: 1}['a']", "Syntax error: Object map access expects string index, not a character (line 1, position 9)"},
      {"\"abc\"[\"x\"]", "Syntax error: String access expects integer index, not a string (line 1, position 7)"},
      {"fn f() {} fn f() {}", "Syntax error: Function 'f' with no parameters already exists (line 1, position 14)"},
      {"1 = 2", "Syntax error: Expression cannot be assigned to (line 1, position 1)"},
      {"let x = [1]; x.len() = 2", "Syntax error: Expression cannot be assigned to (line 1, position 16)"},
      {"const A = [1]; A += [2]", "Syntax error: Cannot assign to constant 'A' (line 1, position 16)"},
      {"switch 50 { 0..=50 => 1, 50 => 2 }", "Syntax error: Duplicated switch case (line 1, position 26)"},
      // when running
      {"const x = [1, 2]; x[1] = 3", "Cannot modify constant: x (line 1, position 19)"},
      {"const m = #{a: #{b: 1}}; m.a.b = 2", "Cannot modify constant: m (line 1, position 26)"},
      {"const x = [1, 2]; x.push(3); x[0]", "1"},
      {"let a = 1; let foo = |x| this += a + x; a.call(foo, 1)",
       "Data race detected when accessing variable: a (line 1, position 41)"},
      {"let x = 20; let f = |a| this += x + a; x.call(f, 2)",
       "Data race detected when accessing variable: x (line 1, position 40)"},
      {"let x = 20; let f = |a| this += a; x.call(f, 2); x", "22"},
      // no error
      {"switch 1 { 1 => \"first\", 1 => \"second\" }", "first"},
      {"switch 2 { 2 if false => \"a\", 2 => \"b\" }", "b"},
      {"switch 50 { 0..10 => 1, 50 => 2 }", "2"},
      {"let x = (); x?[2] = 42; x", ""},
      {"let x = (); x?.a.b = 42; x", ""},
      {"let m = #{}; m?.a.b = 1; m", "#{}"},
      {"let m = #{a: #{}}; m?.a.b = 1; m", "#{\"a\": #{\"b\": 1}}"},
      // only `()` written together is the unit value
      {"type_of(())", "()"},
      {"( )", "Syntax error: Unexpected ')' (line 1, position 3)"},
      {"fn f() { 1 } f( )", "1"},
  });
  // `**` chains nest their right operands.
  for (const auto& [chain, expected] : std::vector<std::pair<int, std::string>>{{20, "2"}, {40, complexity}}) {
    Engine engine;
    auto result = engine.eval("2" + repeated(" ** 1", chain));
    EXPECT_EQ(result ? result.value().to_display() : result.error().message, expected) << chain;
  }
}

TEST(RhaiEngine, StandardPackageLists) {
  expect_cases({
      // strings
      {"\"a,b,c,d\".split(\",\", 2)", "[\"a\", \"b,c,d\"]"},
      {"\"a,b,c,d\".split_rev(\",\", 2)", "[\"d\", \"a,b,c\"]"},
      {"\"a,b,c\".split_rev(',')", "[\"c\", \"b\", \"a\"]"},
      {"let s = \"hello\"; [chars(s, 2..=3), s.chars(-2), s.to_chars().len()]", "[['l', 'l'], ['l', 'o'], 5]"},
      {"let s = \"hello\"; s.set(0, 'j'); let c = s.pop(); let t = s.pop(2); [s, c, t]", "[\"je\", 'o', \"ll\"]"},
      {"let s = \"hello world\"; s.crop(6..); s", "world"},
      {"let s = \"abc\"; \"b\" in s && 'z' !in s", "true"},
      // arrays
      {"fn big(x) { x > 2 } [1, 5, 3].index_of(\"big\")", "1"},
      {"[1, 2, 3].zip([10, 20, 30], |a, b| a + b)", "[11, 22, 33]"},
      {"let a = [1, 2, 3, 4, 5]; let d = a.drain(1..3); [a, d]", "[[1, 4, 5], [2, 3]]"},
      {"let a = [1, 2, 3, 4]; a.splice(1..=2, [9]); a", "[1, 9, 4]"},
      {"[1, 2, 3, 4].find(|v| v % 2 == 0, 2)", "4"},
      {"let a = [42, 123, 99]; a.for_each(|| this *= 2); a", "[84, 246, 198]"},
      {"[3, 1, 2].reduce(|sum| sum + this, 0)", "6"},
      // maps
      {"#{a: 1, b: 5}.filter(|k, v| v > 2)", "#{\"b\": 5}"},
      {"let m = #{a: 1, b: 5}; let gone = m.drain(|k, v| k == \"a\"); [m, gone]", "[#{\"b\": 5}, #{\"a\": 1}]"},
      // numbers and bit fields
      {"[hypot(3.0, 4.0), 0b1100.get_bits(2, 2), 6.get_bit(1), 8.bits().len()]", "[5.0, 3, true, 64]"},
      {"let x = 0; x.set_bits(4..8, 0xA); x.set_bit(0, true); set_bit(x, 1, true); x", "163"},
      {"let v = []; for b in 5.bits(0, 3) { v.push(b) } v", "[true, false, true]"},
      {"let x = [1]; let f = || x; [is_shared(x), f.call()]", "[true, [1]]"},
  });
}

TEST(RhaiEngine, Blobs) {
  expect_cases({
      {"let b = blob(4, 0x41); b[1] = 0x1ff; [b, b.len(), b[1], type_of(b)]", "[[41ff4141], 4, 255, \"blob\"]"},
      {"let b = blob(); b += 1; b += blob(2, 7); b.push(9); b", "[01070709]"},
      {"let b = blob(10, 1); b", "[0101010101010101 0101]"},
      {"let b = blob(12, 0); b.write_be(0, 8, 0xab_cd_ef_12_34_56_78_90); b.write_be(8, 8, 0x0a_0b_0c_0d_00_00_00_00); "
       "b",
       "[abcdef1234567890 0a0b0c0d]"},
      {"let b = blob(8); b.write_le(0, 4, 0x01020304); [b.parse_le_int(0, 4), b.parse_be_int(0, 4), b[0]]",
       "[16909060, 289077004400066560, 4]"},
      {"let b = blob(6); b.write_utf8(1..5, \"héllo\"); b", "[0068c3a96c00]"},
      {"let b = \"abc\".to_blob(); `${b}!` + b", "abc!abc"},
      {"let b = blob(3, 2); let s = 0; for x in b { s += x } [s, b[1..], b.contains(2)]", "[6, [0202], true]"},
  });
}

TEST(RhaiEngine, Json) {
  expect_cases({
      {"let m = parse_json(`{\"a\": [1, 2.5, \"x\", true, null], \"b\": {\"c\": -3}}`); [m.a, m.b.c, type_of(m)]",
       "[[1, 2.5, \"x\", true, ()], -3, \"map\"]"},
      {"#{name: \"Bob\", tags: [1, ()], ok: false}.to_json()", "{\"name\":\"Bob\",\"ok\":false,\"tags\":[1,null]}"},
      {"let m = #{}; m.s = \"q\\\"\\n\"; m.to_json()", "{\"s\":\"q\\\"\\n\"}"},
      {"parse_json(\"[1\")", "Runtime error: invalid JSON: unexpected end of text at 3 (line 1, position 1)"},
      {"parse_json(\"42\")", "42"},
  });
}

// Whole scripts of the kinds the language's book walks through, with what they print.
TEST(RhaiEngine, ExampleScriptsPrintWhatTheySay) {
  struct Example {
    const char* what;
    const char* script;
    std::vector<std::string> printed;
  };
  const std::vector<Example> examples = {
      {"arrays",
       R"(let list = [1, 2, 3];
          list.push(4);
          list += [5, 6];
          list.insert(0, 0);
          print(list);
          print(list.len());
          let sum = 0;
          for n in list { sum += n; }
          print(`sum: ${sum}`);
          print(list.filter(|n| n % 2 == 0).map(|n| n * n));)",
       {"[0, 1, 2, 3, 4, 5, 6]", "7", "sum: 21", "[0, 4, 16, 36]"}},
      {"functions and global constants",
       R"(const SCALE = 10;
          fn scaled(x) { x * global::SCALE }
          fn add(a, b) { a + b }
          fn greet() { "hi" }
          print(add(scaled(2), 3));
          print(greet());
          let double = |x| x * 2;
          print(double(21));)",
       {"23", "hi", "42"}},
      {"matrix multiplication",
       R"(fn mat_mul(a, b) {
            let n = a.len(); let m = b[0].len(); let k = b.len();
            let c = [];
            for i in 0..n {
              let row = [];
              for j in 0..m {
                let s = 0;
                for x in 0..k { s += a[i][x] * b[x][j]; }
                row.push(s);
              }
              c.push(row);
            }
            c
          }
          let a = [[1, 2], [3, 4]];
          let b = [[5, 6], [7, 8]];
          print(mat_mul(a, b));)",
       {"[[19, 22], [43, 50]]"}},
      {"objects with maps and this",
       R"(let counter = #{
            count: 0,
            step: 2,
            bump: |n| { this.count += n * this.step; this.count },
            reset: || this.count = 0
          };
          counter.bump(1);
          print(counter.bump(3));
          counter.reset();
          print(counter.count);
          fn describe() { `${this.name} is ${this.age}` }
          let bob = #{ name: "Bob", age: 42 };
          print(bob.describe());)",
       {"8", "0", "Bob is 42"}},
      {"primes",
       R"(const MAX = 100;
          let sieve = [];
          sieve.pad(MAX + 1, true);
          sieve[0] = false; sieve[1] = false;
          for p in 2..=MAX {
            if !sieve[p] { continue; }
            let k = p * p;
            while k <= MAX { sieve[k] = false; k += p; }
          }
          let primes = [];
          for (is_prime, n) in sieve { if is_prime { primes.push(n); } }
          print(`${primes.len()} primes, the last ${primes[-1]}`);)",
       {"25 primes, the last 97"}},
      {"strings",
       R"(let name = "  Hello, World  ";
          name.trim();
          print(name.to_upper());
          print(name.sub_string(7, 5));
          print(name.index_of(','));
          let words = name.split(", ");
          print(words);
          let s = "";
          for w in words { s += w.len(); s += ';'; }
          print(s);
          print(`${name.len()} characters, ${name.bytes} bytes`);
          print("🦀".len() + "🦀".bytes);)",
       {"HELLO, WORLD", "World", "5", "[\"Hello\", \"World\"]", "5;5;", "12 characters, 12 bytes", "5"}},
      {"switch",
       R"(fn kind(x) {
            switch x {
              0 => "zero",
              1 | 2 | 3 => "small",
              4..=9 => "medium",
              -100..0 => "negative",
              "text" => "a string",
              _ => "large"
            }
          }
          for v in [0, 2, 7, -3, "text", 100] { print(kind(v)); })",
       {"zero", "small", "medium", "negative", "a string", "large"}},
      {"loops",
       R"(let x = 5;
          while x > 0 { x -= 2; }
          print(x);
          let i = 0;
          loop { i += 1; if i == 3 { continue; } if i > 5 { break; } print(i); }
          let n = 0;
          do { n += 10; } until n >= 30;
          print(n);
          let found = for (v, at) in [3, 8, 11] { if v > 5 { break at; } };
          print(found);)",
       {"-1", "1", "2", "4", "5", "30", "1"}},
  };
  for (const auto& example : examples) {
    HostEngine host;
    auto result = host.engine.eval(example.script);
    ASSERT_TRUE(result) << example.what << ": " << result.error().description();
    EXPECT_EQ(host.printed, example.printed) << example.what;
  }
}

TEST(RhaiEngine, PrintAndDebugGoToTheCallbacks) {
  HostEngine host;
  EXPECT_EQ(host.run("print(\"hello\");\nprint(40 + 2);\n  debug(\"x\");\ndebug([1, 'a'])"), "");
  EXPECT_EQ(host.printed, (std::vector<std::string>{"hello", "42", "3:3 | \"x\"", "4:1 | [1, 'a']"}));
}

TEST(RhaiEngine, ScopeVariablesAreVisibleAndUpdated) {
  Engine engine;
  Scope scope;
  scope.push("workspace_path", Dynamic("C:\\work"));
  scope.push("app_data_dir", Dynamic(""));
  auto result = engine.eval("app_data_dir = workspace_path + \"\\\\data\"; workspace_path.len()", scope);
  ASSERT_TRUE(result) << result.error().description();
  EXPECT_EQ(result.value().to_display(), "7");
  EXPECT_EQ(scope.get("app_data_dir")->to_display(), "C:\\work\\data");
  // Functions see only their parameters, not the scope.
  auto inside = engine.eval("fn f() { workspace_path } f()", scope);
  ASSERT_FALSE(inside);
  EXPECT_EQ(inside.error().description(),
            "Variable not found: workspace_path (line 1, position 10)\nin call to function 'f' (line 1, position 27)");
}

TEST(RhaiEngine, NestingLimits) {
  Engine engine;
  auto deep = engine.eval("fn down(n) { down(n + 1) } down(0)");
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().description().find("Stack overflow"), std::string::npos);
  // Stack overflow cannot be caught by the script.
  auto caught = engine.eval("fn down(n) { down(n + 1) } try { down(0) } catch { 1 }");
  ASSERT_FALSE(caught);
  // Sixty-three levels of calls are within the default limit.
  auto fits = engine.eval("fn down(n) { if n == 0 { 0 } else { 1 + down(n - 1) } } down(62)");
  ASSERT_TRUE(fits) << fits.error().description();
  EXPECT_EQ(fits.value().to_display(), "62");

  std::string nested = std::string(70, '(') + "1" + std::string(70, ')');
  auto too_deep = engine.eval(nested);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message, "Syntax error: Expression exceeds maximum complexity");
  std::string in_function = "fn f() { " + std::string(40, '(') + "1" + std::string(40, ')') + " } f()";
  EXPECT_FALSE(engine.eval(in_function));
  std::string shallow = std::string(20, '(') + "1" + std::string(20, ')');
  EXPECT_TRUE(engine.eval(shallow));
}

// Scripts that used to end the process: each must now answer an error (or its value).
TEST(RhaiEngine, NoNestingDepthExhaustsTheStack) {
  const std::string complexity = "Syntax error: Expression exceeds maximum complexity";
  struct DeepCase {
    std::string what;
    std::string script;
    std::string expected;  // the message (without position) or the value
  };
  std::vector<DeepCase> cases = {
      {"nested closures", repeated("|| ", 16000) + "1", complexity},
      {"closures in a function body", "fn f() { " + repeated("|| ", 40) + "1 } f()", complexity},
      {"operator chain", "1" + repeated("+1", 64000), complexity},
      {"property chain", "let a = #{}; a" + repeated(".x", 32000), complexity},
      {"index chain", "let a = [1]; a" + repeated("[0]", 32000), complexity},
      {"method chain", "let a = \"\"; a" + repeated(".len()", 32000), complexity},
      {"parentheses", repeated("(", 100000) + "1" + repeated(")", 100000), complexity},
      {"array literals", repeated("[", 100000) + repeated("]", 100000), complexity},
      {"unary operators", repeated("- ", 100000) + "1", complexity},
      {"interpolations", repeated("`${", 20000) + "1" + repeated("}`", 20000), complexity},
      {"switch in switch", repeated("switch 1 { _ => ", 20000) + "1" + repeated(" }", 20000), complexity},
      {"blocks", repeated("{ ", 100000) + repeated("} ", 100000), complexity},
      {"if in if", repeated("if true { ", 100000) + repeated("} ", 100000), complexity},
      {"a short operator chain", "1" + repeated("+1", 40), "41"},
      {"recursion through closures", "let f = |f| f.call(f); f.call(f)", "Stack overflow"},
      {"recursion through a callback", "fn f(n) { [n].map(|x| f(x + 1)) } f(0)", "Stack overflow"},
      // Values nested far deeper than any limit: built, compared, printed and freed without recursion.
      {"a deep value freed", "let a = []; for i in 0..1000000 { a = [a]; } a.len()", "1"},
      // ranges, jumps, eval and calls in the caller's scope, however nested
      {"open ranges", repeated(".. ", 100000) + "1", complexity},
      {"range ends", "1" + repeated(" ..", 100000), complexity},
      {"slices of slices", "let s = \"x\"; s" + repeated("[..]", 40000), complexity},
      {"breaks", "loop { " + repeated("break ", 100000) + "1 }", complexity},
      {"returns", repeated("return ", 100000) + "1", complexity},
      {"coalescing breaks", "loop { let x = (); x" + repeated(" ?? break x", 50000) + " }", complexity},
      {"eval in eval", repeated("eval(", 2000) + "\"1\"" + repeated(")", 2000), complexity},
      {"eval of a deep text", "eval(\"" + repeated("(", 100000) + "1" + repeated(")", 100000) + "\")",
       complexity + " (line 1, position 65)\nin call to function 'eval'"},
      {"eval calling itself", "let s = \"eval(s)\"; eval(s)", "Stack overflow"},
      {"eval growing its text", R"rhai(let s = "s += \" \"; eval(s)"; eval(s))rhai", "Stack overflow"},
      {"caller scope recursion", "fn f() { f!() } f!()", "Stack overflow"},
      {"pointer call in the caller's scope", "fn f() { call!(Fn(\"f\")) } f()", "Stack overflow"},
      {"eval in a long loop", "let k = 0; for i in 0..20000 { eval(\"let f = || 1; k += f.call()\"); } k", "20000"},
      {"a deep value compared and printed",
       "let a = []; let b = []; for i in 0..100000 { a = [a]; b = [b]; } [a == b, a.to_string().len()]",
       "[true, 200002]"},
  };
  for (const auto& c : cases) {
    Engine engine;
    auto result = engine.eval(c.script);
    std::string got = result ? result.value().to_display() : result.error().message;
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// Runs a script on a thread with a small stack, as a pool thread of the host might have.
std::string run_on_small_stack(const std::string& script, std::size_t stack_bytes) {
  struct Job {
    const std::string* script;
    std::string out;
  } job{&script, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        Engine engine;
        auto result = engine.eval(*j->script);
        j->out = result ? result.value().to_display() : result.error().message;
        return nullptr;
      },
      &job);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  return job.out;
}

TEST(RhaiEngine, TheNativeStackIsGuardedWhateverItsSize) {
  // Sixty calls deep, each deep in expressions: more stack than 64 KiB holds.
  std::string inner = repeated("(1 + ", 12) + "f(n - 1)" + repeated(")", 12);
  std::string script = "fn f(n) { if n == 0 { 0 } else { " + inner + " } } f(60)";
  EXPECT_EQ(run_on_small_stack(script, 64 * 1024), "Stack overflow");
  EXPECT_EQ(run_on_small_stack(script, 8 * 1024 * 1024), "720");
}

TEST(RhaiEngine, SteppedRangesAreLazyAndChecked) {
  expect_cases({
      {"let n = 0; for i in range(9223372036854775800, 9223372036854775807, 3) { n += 1 } n", "3"},
      {"let v = []; for i in range(-9223372036854775800, -9223372036854775807, -5) { v.push(i) } v",
       "[-9223372036854775800, -9223372036854775805]"},
      {"let v = []; for i in range(5, 0, -2) { v.push(i) } v", "[5, 3, 1]"},
      {"let v = []; for i in range(0, 10, 4) { v.push(i) } v", "[0, 4, 8]"},
      {"let v = []; for x in range(1.0, 2.0, 0.25) { v.push(x) } v", "[1.0, 1.25, 1.5, 1.75]"},
      {"let n = 0; for i in range(0, 9223372036854775807, 1) { n += 1; if n == 3 { break; } } n", "3"},
      {"for i in range(0, 10, 0) {}", "Step value cannot be zero (line 1, position 10)"},
      {"let v = []; for i in range(0..=9, 3) { v.push(i) } v", "[0, 3, 6, 9]"},
  });
}

TEST(RhaiEngine, SizeLimitsFailAtOnce) {
  struct SizeCase {
    const char* script;
    const char* expected;
  };
  for (const auto& c : std::vector<SizeCase>{
           {"\"\".pad(9223372036854775807, 'x')", "Length of string exceeds maximum limit (line 1, position 4)"},
           {"let s = \"ab\"; loop { s += s; }", "Length of string exceeds maximum limit (line 1, position 24)"},
           {"let s = \"ab\"; loop { s = s + s; }", "Length of string exceeds maximum limit (line 1, position 28)"},
           {"let s = \"ab\"; loop { s = `${s}${s}`; }", "Length of string exceeds maximum limit (line 1, position 26)"},
           {"[].pad(9223372036854775807, 0)", "Size of array exceeds maximum limit (line 1, position 4)"},
           {"let a = [1]; loop { a += a; }", "Size of array exceeds maximum limit (line 1, position 23)"},
           {"let a = []; loop { a.push(1); }", "Size of array exceeds maximum limit (line 1, position 22)"},
           {"let m = #{}; for i in 0..100 { m[`k${i}`] = i; }",
            "Size of object map exceeds maximum limit (line 1, position 43)"},
           {"try { \"\".pad(100000, 'x') } catch { \"caught\" }",
            "Length of string exceeds maximum limit (line 1, position 10)"},
           {"let s = \"\"; s.pad(1000, 'x'); s.len()", "1000"},
       }) {
    Engine engine;
    engine.set_max_string_size(1024);
    engine.set_max_array_size(1024);
    engine.set_max_map_size(50);
    auto result = engine.eval(c.script);
    EXPECT_EQ(result ? result.value().to_display() : result.error().description(), c.expected) << c.script;
  }
}

TEST(RhaiEngine, OperationLimitAndProgressCallback) {
  Engine limited;
  limited.set_max_operations(10000);
  EXPECT_EQ(limited.eval("try { loop {} } catch { 1 }").error().description(),
            "Too many operations (line 1, position 7)");
  EXPECT_EQ(limited.eval("fn f() { f() } let x = 0; while x < 100 { x += 1 } x").value().to_display(), "100");

  Engine watched;
  std::vector<std::uint64_t> counts;
  watched.on_progress([&](std::uint64_t count) -> std::optional<Dynamic> {
    counts.push_back(count);
    if (counts.size() == 3) return Dynamic("stop");
    return std::nullopt;
  });
  auto stopped = watched.eval("let i = 0;\nloop { i += 1; }");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().description(), "Script terminated: stop (line 2, position 10)");
  EXPECT_EQ(stopped.error().token.to_display(), "stop");
  EXPECT_EQ(counts, (std::vector<std::uint64_t>{1024, 2048, 3072}));

  // A sleeping script asks too, so the callback can end it long before it wakes.
  Engine sleeper;
  sleeper.on_progress([](std::uint64_t) -> std::optional<Dynamic> { return Dynamic(); });
  auto slept = sleeper.eval("sleep(100000);");
  ASSERT_FALSE(slept);
  EXPECT_EQ(slept.error().description(), "Script terminated (line 1, position 1)");
}

TEST(RhaiEngine, EnginesOnSeparateThreadsShareNothing) {
  // Parallel hook runs evaluate one engine per script at the same moment.
  const std::string script =
      "fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } }\n"
      "let parts = []; for i in 0..200 { parts.push(`${i}`); }\n"
      "let total = parts.map(|p| p.parse_int()).reduce(|s, v| s + v, 0);\n"
      "`${fib(15)}/${total}/${id}`";
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      Engine engine;
      Scope scope;
      scope.push("id", Dynamic(std::to_string(i)));
      auto result = engine.eval(script, scope);
      results[i] = result ? result.value().to_display() : result.error().description();
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < results.size(); ++i) EXPECT_EQ(results[i], "610/19900/" + std::to_string(i));
}

class CurrentFolder {
 public:
  explicit CurrentFolder(const std::filesystem::path& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

TEST(RhaiEngine, ImportLoadsModuleFilesFromTheWorkingFolder) {
  auto folder = std::filesystem::temp_directory_path() /
                ("rhai-modules-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder / "lib");
  std::ofstream(folder / "lib" / "tools.rhai") << "print(\"loading tools\");\n"
                                                  "export const GREETING = \"hi\";\n"
                                                  "let hidden = 1;\n"
                                                  "fn shout(s) { s.to_upper() + bang() }\n"
                                                  "private fn bang() { \"!\" }\n";
  std::ofstream(folder / "broken.rhai") << "let = 3;";
  CurrentFolder in_folder(folder);

  HostEngine host;
  EXPECT_EQ(host.run("import \"lib/tools\" as t;\n"
                     "import \"lib/tools\" as again;\n"
                     "fn use_it() { t::shout(\"x\") }\n"
                     "`${t::GREETING} ${again::shout(\"yo\")} ${use_it()}`"),
            "hi YO! X!");
  // Evaluated once for the evaluation, however often imported.
  EXPECT_EQ(host.printed, std::vector<std::string>{"loading tools"});
  EXPECT_EQ(host.run("import \"lib/tools\" as t; t::hidden"), "Variable not found: t::hidden (line 1, position 26)");
  EXPECT_EQ(host.run("import \"lib/tools\" as t; t::bang()"), "Function not found: t::bang () (line 1, position 29)");
  EXPECT_EQ(host.run("import \"missing\" as m;"), "Module not found: missing (line 1, position 8)");
  EXPECT_EQ(host.run("import \"broken\" as b;"),
            "Syntax error: Expecting name of a variable (line 1, position 5)\nin module 'broken' (line 1, position 8)");
  EXPECT_EQ(host.run("{ import \"lib/tools\" as t; } t::GREETING"), "Module not found: t (line 1, position 30)");
  std::filesystem::remove_all(folder);
}

// A module file that is a FIFO held the script's thread in open() for ever, past its time
// limit; a link to /dev/zero read until memory ran out. Only a regular file of a bounded size is
// read as a module.
TEST(RhaiEngine, AModuleIsReadOnlyFromARegularFileOfBoundedSize) {
  auto folder = std::filesystem::temp_directory_path() /
                ("rhai-odd-modules-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / "fifo.rhai").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", folder / "zero.rhai");
  {
    std::ofstream big(folder / "big.rhai");
    big << "let x = 1;\n" << std::string(17u << 20, ' ');
  }
  CurrentFolder in_folder(folder);
  HostEngine host;
  EXPECT_EQ(host.run("import \"fifo\" as m;"), "Module cannot be read: fifo (not a regular file) (line 1, position 8)");
  EXPECT_EQ(host.run("import \"zero\" as m;"), "Module cannot be read: zero (not a regular file) (line 1, position 8)");
  EXPECT_EQ(host.run("import \"big\" as m;"),
            "Module cannot be read: big (larger than 16777216 bytes) (line 1, position 8)");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velto::rhai
