// The syntax tree the parser builds and the interpreter walks.
// Variables are resolved to frame slots at parse time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rhai/engine.hpp"

namespace velto::rhai {

struct Expr;
struct Stmt;
struct Block;
struct Module;
struct NativeOverloads;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

enum class Op : std::uint8_t {
  None,
  Add,
  Sub,
  Mul,
  Div,
  Mod,
  Pow,
  Shl,
  Shr,
  BitAnd,
  BitOr,
  BitXor,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
};

enum class ExprKind : std::uint8_t {
  Literal,       // constant
  Var,           // slot
  UndefinedVar,  // name: fails when evaluated
  This,
  ModuleVar,     // ns::name
  Interpolated,  // items: parts joined by their display text
  ArrayLit,      // items
  MapLit,        // keys + items
  Neg,
  Plus,
  Not,
  Binary,  // op a b
  And,
  Or,
  Coalesce,
  In,
  Range,       // a..b (inclusive flag)
  Call,        // name(items)
  MethodCall,  // a.name(items)
  Property,    // a.name (safe: ?.)
  Index,       // a[b] (safe: ?[)
  Closure,     // function + captures
  If,          // a ? block : else_expr
  Switch,
  Block,
  IsDefVar,  // is_def_var(a) with visible names
  StmtExpr,  // a statement in expression position (e.g. a closure body assignment)
};

struct ScriptFunction {
  std::string name;
  int param_count = 0;             // declared parameters
  std::vector<int> capture_slots;  // where a closure's captured cells go
  // Names a closure uses that no scope around it declares: an eval() may have declared them
  // where the closure is made, so they are looked up by name then.
  std::vector<std::string> named_captures;
  int slot_count = 0;
  bool is_anonymous = false;
  bool is_private = false;
  std::string this_type;  // set: a method only for receivers whose type_of() is this
  std::unique_ptr<Block> body;
  Position position;
  const Module* module = nullptr;  // the script the function belongs to
};

struct SwitchCase {
  std::vector<ExprPtr> values;  // literals (or ranges); empty for the default case
  ExprPtr condition;            // optional
  ExprPtr body;
};

struct CaptureSource {
  int slot;  // slot in the creating frame
};

// A variable in scope where eval, is_def_var or `f!(...)` is called: they reach it by name.
struct VisibleName {
  std::string name;
  int slot;
  bool constant;
};

class Interpreter;
struct Frame;
// How a node is evaluated: starts as the general walker, which puts a handler made for the
// node's kind and operands in its place on first use.
using EvalFn = Dynamic (*)(Interpreter& in, const Expr& expr, Frame& frame);
Dynamic eval_first(Interpreter& in, const Expr& expr, Frame& frame);

using TestFn = bool (*)(Interpreter& in, const Expr& expr, Frame& frame);
bool test_first(Interpreter& in, const Expr& expr, Frame& frame);

struct Expr {
  mutable EvalFn fn = &eval_first;
  mutable TestFn test = &test_first;
  ExprKind kind;
  Op op = Op::None;
  bool flag = false;          // inclusive range, safe navigation, constant receiver
  bool caller_scope = false;  // f!(...): the callee works on the caller's variables
  Position position;
  int slot = -1;
  Dynamic constant;
  std::string name;
  std::string ns;  // module alias for ns::name
  ExprPtr a, b, c;
  std::vector<ExprPtr> items;
  std::vector<std::string> keys;
  std::unique_ptr<Block> block;
  std::vector<SwitchCase> cases;
  StmtPtr stmt;
  // Calls: resolved after the whole script is parsed.
  const ScriptFunction* script_fn = nullptr;
  const NativeOverloads* natives = nullptr;
  bool resolved = false;
  ScriptFunction* function = nullptr;   // closures
  std::vector<CaptureSource> captures;  // closures
  std::vector<VisibleName> visible;     // eval, is_def_var, f!(...)

  Expr(ExprKind k, Position p) : kind(k), position(p) {}
};

enum class StmtKind : std::uint8_t {
  Expr,
  Let,
  Assign,
  While,    // a: condition (null for loop), flag: until
  DoWhile,  // flag: until
  For,      // slot, b (counter slot in `counter_slot`), a: iterable
  Break,
  Continue,
  Return,
  Throw,
  TryCatch,
  Import,
  Export,
  Empty,
};

enum class Flow : std::uint8_t;
// Statements pick their handler on first use too.
using ExecFn = Flow (*)(Interpreter& in, const Stmt& stmt, Frame& frame, Dynamic& last);
Flow exec_first(Interpreter& in, const Stmt& stmt, Frame& frame, Dynamic& last);
struct Stmt {
  mutable ExecFn fn = &exec_first;
  StmtKind kind;
  Position position;
  bool flag = false;
  int slot = -1;
  int counter_slot = -1;
  Op op = Op::None;
  ExprPtr a, b;
  std::unique_ptr<Block> body, other;
  std::string name;
  std::vector<std::pair<int, std::string>> exports;  // slot, exported name

  Stmt(StmtKind k, Position p) : kind(k), position(p) {}
};

struct Block {
  std::vector<StmtPtr> statements;
  int import_count = 0;   // imports made directly inside: undone at the end of the block
  bool has_eval = false;  // an eval() directly inside may declare variables that end with the block
  bool needs_cleanup() const { return import_count > 0 || has_eval; }
  const Expr* simple = nullptr;  // the one expression of a block that holds only that
};

// One parsed script (the main script or an imported file).
struct Module {
  std::string path;
  // Set for an eval() text, which lives as long as the closures made from it.
  std::weak_ptr<const Module> lifetime;
  std::vector<std::unique_ptr<ScriptFunction>> functions;  // named and anonymous
  ScriptFunction main;
  // The main body's variables still in scope at its end, by slot ("" for the others).
  std::vector<std::string> main_slot_names;
  std::vector<bool> main_slot_constant;
};

}  // namespace velto::rhai
