#include "rhai/parser.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "rhai/lexer.hpp"

namespace velto::rhai {
namespace {

constexpr std::array<std::string_view, 22> kReservedWords = {
    "var",    "static",  "shared", "goto",  "match",  "case", "public", "protected", "new",   "use",   "with",
    "module", "package", "super",  "spawn", "thread", "go",   "sync",   "async",     "await", "yield", "default"};

constexpr std::array<std::string_view, 21> kKeywords = {
    "let",   "const",    "if",     "else",  "switch", "do",    "while", "until",   "loop",   "for",   "in",
    "break", "continue", "return", "throw", "try",    "catch", "fn",    "private", "import", "export"};

bool is_reserved(std::string_view word) {
  return std::find(kReservedWords.begin(), kReservedWords.end(), word) != kReservedWords.end();
}
bool is_keyword(std::string_view word) {
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end() || word == "true" || word == "false" ||
         word == "this" || word == "as";
}

struct Local {
  std::string name;
  int slot;
  bool constant;
};

// One function body being parsed: its visible variables and slot counter.
struct FnContext {
  FnContext* parent = nullptr;  // only for closures, which capture from it
  ScriptFunction* function = nullptr;
  std::vector<Local> locals;
  std::vector<Local> captured;
  std::vector<CaptureSource>* captures = nullptr;  // the closure expression's capture list
  int next_slot = 0;
  bool is_closure = false;
  bool is_global = false;
  int loop_depth = 0;
  int block_depth = 0;
  int expr_limit = 64;

  int new_slot() {
    int slot = next_slot++;
    if (function) function->slot_count = std::max(function->slot_count, next_slot);
    return slot;
  }
};

int binary_precedence(const Token& t) {
  if (t.kind == Tok::Identifier) return t.text == "in" ? 110 : -1;
  if (t.kind != Tok::Symbol) return -1;
  const std::string& s = t.text;
  if (s == "||" || s == "|" || s == "^") return 30;
  if (s == "&&" || s == "&") return 60;
  if (s == "==" || s == "!=") return 90;
  if (s == "<" || s == "<=" || s == ">" || s == ">=") return 130;
  if (s == "??") return 135;
  if (s == ".." || s == "..=") return 140;
  if (s == "+" || s == "-") return 150;
  if (s == "*" || s == "/" || s == "%") return 180;
  if (s == "**") return 190;
  if (s == "<<" || s == ">>") return 210;
  return -1;
}

Op binary_op(std::string_view s) {
  if (s == "+") return Op::Add;
  if (s == "-") return Op::Sub;
  if (s == "*") return Op::Mul;
  if (s == "/") return Op::Div;
  if (s == "%") return Op::Mod;
  if (s == "**") return Op::Pow;
  if (s == "<<") return Op::Shl;
  if (s == ">>") return Op::Shr;
  if (s == "&") return Op::BitAnd;
  if (s == "|") return Op::BitOr;
  if (s == "^") return Op::BitXor;
  if (s == "==") return Op::Eq;
  if (s == "!=") return Op::Ne;
  if (s == "<") return Op::Lt;
  if (s == "<=") return Op::Le;
  if (s == ">") return Op::Gt;
  if (s == ">=") return Op::Ge;
  return Op::None;
}

Op assignment_op(std::string_view s) {
  if (s.size() < 2 || s.back() != '=' || s == "==" || s == "!=" || s == "<=" || s == ">=") {
    return Op::None;
  }
  return binary_op(s.substr(0, s.size() - 1));
}

class Parser {
 public:
  explicit Parser(const ParseOptions& options) : options_(options) {}

  std::unique_ptr<Module> run() {
    module_ = std::make_unique<Module>();
    module_->main.name = "";
    module_->main.module = module_.get();
    FnContext global;
    global.function = &module_->main;
    global.is_global = true;
    global.expr_limit = options_.max_expr_depth;
    for (std::size_t i = 0; i < options_.predeclared.size(); ++i) {
      bool constant = i < options_.predeclared_constant.size() && options_.predeclared_constant[i];
      global.locals.push_back({options_.predeclared[i], global.new_slot(), constant});
    }
    ctx_ = &global;
    module_->main.body = std::make_unique<Block>();
    while (!at_end()) {
      if (auto stmt = parse_statement(true)) module_->main.body->statements.push_back(std::move(stmt));
    }
    module_->main_slot_names.resize(module_->main.slot_count);
    module_->main_slot_constant.resize(module_->main.slot_count);
    for (const auto& local : global.locals) {
      module_->main_slot_names[local.slot] = local.name;
      module_->main_slot_constant[local.slot] = local.constant;
    }
    return std::move(module_);
  }

 private:
  // ---- token helpers ----
  const Token& peek(std::size_t ahead = 0) const {
    std::size_t i = std::min(index_ + ahead, tokens_->size() - 1);
    return (*tokens_)[i];
  }
  const Token& current() const { return peek(); }
  bool at_end() const { return current().kind == Tok::End; }
  Token take() {
    Token t = current();
    if (index_ < tokens_->size() - 1) ++index_;
    return t;
  }
  bool is_symbol(std::string_view s, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Tok::Symbol && t.text == s;
  }
  bool is_word(std::string_view s, std::size_t ahead = 0) const {
    const Token& t = peek(ahead);
    return t.kind == Tok::Identifier && t.text == s;
  }
  bool accept_symbol(std::string_view s) {
    if (!is_symbol(s)) return false;
    take();
    return true;
  }
  [[noreturn]] void fail(std::string message, Position position) const {
    throw ParseFailure{std::move(message), position};
  }
  [[noreturn]] void unexpected() const {
    const Token& t = current();
    if (t.kind == Tok::End) fail("Script is incomplete", t.position);
    fail("Unexpected '" + token_text(t) + "'", t.position);
  }
  static std::string token_text(const Token& t) {
    switch (t.kind) {
      case Tok::Int:
        return t.needs_minus ? t.text : std::to_string(t.int_value);
      case Tok::Float:
        return format_float(t.float_value);
      case Tok::String:
        return "\"" + t.text + "\"";
      case Tok::Char: {
        std::string s = "'";
        append_utf8(s, t.char_value);
        return s + "'";
      }
      case Tok::Interpolated:
        return "`";
      default:
        return t.text;
    }
  }
  void expect_symbol(std::string_view s, std::string_view description) {
    if (accept_symbol(s)) return;
    fail("Expecting '" + std::string(s) + "' " + std::string(description), current().position);
  }

  // Every nesting kind counts one level here (operands, operator chains, property and index
  // chains, blocks, closures, interpolations, switch): what the parser and the evaluator recurse on.
  void deeper(Position at) {
    if (++depth_ > ctx_->expr_limit && ctx_->expr_limit > 0) fail("Expression exceeds maximum complexity", at);
  }
  struct DepthGuard {
    Parser& parser;
    int saved;
    explicit DepthGuard(Parser& p, Position at) : parser(p), saved(p.depth_) { parser.deeper(at); }
    ~DepthGuard() { parser.depth_ = saved; }
  };
  // Gives back the levels that a chain took, without counting one itself.
  struct DepthRestore {
    Parser& parser;
    int saved;
    explicit DepthRestore(Parser& p) : parser(p), saved(p.depth_) {}
    ~DepthRestore() { parser.depth_ = saved; }
  };

  // ---- variables ----
  int declare(const std::string& name, bool constant) {
    int slot = ctx_->new_slot();
    ctx_->locals.push_back({name, slot, constant});
    return slot;
  }

  const Local* lookup(FnContext* ctx, const std::string& name) {
    for (auto it = ctx->locals.rbegin(); it != ctx->locals.rend(); ++it) {
      if (it->name == name) return &*it;
    }
    for (auto& c : ctx->captured) {
      if (c.name == name) return &c;
    }
    if (ctx->is_closure && ctx->parent) {
      const Local* outer = lookup(ctx->parent, name);
      if (!outer) return nullptr;
      int outer_slot = outer->slot;
      bool constant = outer->constant;
      int slot = ctx->new_slot();
      ctx->captured.push_back({name, slot, constant});
      ctx->captures->push_back({outer_slot});
      ctx->function->capture_slots.push_back(slot);
      return &ctx->captured.back();
    }
    return nullptr;
  }

  // Whether the name is a variable here or in an enclosing closure's scope (no capture made).
  const Local* find_local(FnContext* ctx, const std::string& name) {
    for (FnContext* c = ctx; c; c = c->is_closure ? c->parent : nullptr) {
      for (auto it = c->locals.rbegin(); it != c->locals.rend(); ++it) {
        if (it->name == name) return &*it;
      }
      for (auto& captured : c->captured) {
        if (captured.name == name) return &captured;
      }
    }
    return nullptr;
  }

  std::vector<VisibleName> visible_names() {
    std::vector<VisibleName> names;
    for (const auto& l : ctx_->locals) names.push_back({l.name, l.slot, l.constant});
    for (const auto& l : ctx_->captured) names.push_back({l.name, l.slot, l.constant});
    return names;
  }

  // ---- statements ----
  bool needs_terminator(const Stmt& stmt) const {
    switch (stmt.kind) {
      case StmtKind::While:
      case StmtKind::For:
      case StmtKind::TryCatch:
      case StmtKind::Empty:
        return false;
      case StmtKind::Expr: {
        ExprKind k = stmt.a->kind;
        return !(k == ExprKind::If || k == ExprKind::Switch || k == ExprKind::Block);
      }
      default:
        return true;
    }
  }

  void terminate(const Stmt& stmt) {
    if (accept_symbol(";")) return;
    if (is_symbol("}") || at_end()) return;
    if (!needs_terminator(stmt)) return;
    fail("Expecting ';' to terminate this statement", current().position);
  }

  StmtPtr parse_statement(bool global) {
    const Token& t = current();
    if (t.kind == Tok::Symbol && t.text == ";") {
      take();
      return nullptr;
    }
    if (t.kind == Tok::Identifier && (t.text == "fn" || (t.text == "private" && is_word("fn", 1)))) {
      if (!global || ctx_->block_depth > 0 || !ctx_->is_global || !options_.allow_functions) {
        fail("Function definitions must be at global level and cannot be inside a block or another function",
             t.position);
      }
      parse_function();
      return nullptr;
    }
    StmtPtr stmt = parse_statement_body();
    terminate(*stmt);
    return stmt;
  }

  StmtPtr parse_statement_body() {
    const Token& t = current();
    Position pos = t.position;
    if (t.kind == Tok::Identifier) {
      const std::string& w = t.text;
      if (w == "let" || w == "const") return parse_let(w == "const");
      if (w == "while" || w == "loop") return parse_while();
      if (w == "do") return parse_do();
      if (w == "for") return parse_for();
      if (is_jump(w)) return parse_jump();
      if (w == "try") return parse_try();
      if (w == "import") return parse_import();
      if (w == "export") return parse_export();
    }
    // A statement that starts with if, switch or a block ends with its closing brace.
    if (t.kind == Tok::Identifier && (t.text == "if" || t.text == "switch")) {
      bool is_if = t.text == "if";
      take();
      auto stmt = std::make_unique<Stmt>(StmtKind::Expr, pos);
      stmt->a = is_if ? parse_if(pos) : parse_switch(pos);
      return stmt;
    }
    if (t.kind == Tok::Symbol && t.text == "{") {
      auto stmt = std::make_unique<Stmt>(StmtKind::Expr, pos);
      auto block = std::make_unique<Expr>(ExprKind::Block, pos);
      block->block = parse_block_body();
      stmt->a = std::move(block);
      return stmt;
    }
    ExprPtr expr = parse_expr();
    return finish_expression_statement(std::move(expr), pos);
  }

  bool statement_ends() const { return is_symbol(";") || is_symbol("}") || at_end(); }
  // Where an operand cannot start: a value-less `break` and an open range end here.
  bool operand_ends() const {
    return statement_ends() || is_symbol(")") || is_symbol("]") || is_symbol(",") || is_symbol("=>");
  }

  static bool is_jump(std::string_view w) { return w == "break" || w == "continue" || w == "return" || w == "throw"; }

  // break, continue, return and throw; also expressions (`x ?? break 42`), which end the
  // loop, function or script from wherever they are evaluated.
  StmtPtr parse_jump() {
    Token keyword = take();
    const std::string& w = keyword.text;
    Position pos = keyword.position;
    StmtKind kind = w == "break"      ? StmtKind::Break
                    : w == "continue" ? StmtKind::Continue
                    : w == "return"   ? StmtKind::Return
                                      : StmtKind::Throw;
    if ((kind == StmtKind::Break || kind == StmtKind::Continue) && ctx_->loop_depth == 0) {
      fail("Break statement should only be used inside a loop", pos);
    }
    auto stmt = std::make_unique<Stmt>(kind, pos);
    if (kind != StmtKind::Continue && !operand_ends()) stmt->a = parse_expr();
    return stmt;
  }

  StmtPtr finish_expression_statement(ExprPtr expr, Position pos) {
    const Token& t = current();
    if (t.kind == Tok::Symbol && (t.text == "=" || assignment_op(t.text) != Op::None)) {
      Token op_token = take();
      check_assignable(*expr);
      auto stmt = std::make_unique<Stmt>(StmtKind::Assign, op_token.position);
      stmt->op = op_token.text == "=" ? Op::None : assignment_op(op_token.text);
      stmt->a = std::move(expr);
      stmt->b = parse_expr();
      return stmt;
    }
    auto stmt = std::make_unique<Stmt>(StmtKind::Expr, pos);
    stmt->a = std::move(expr);
    return stmt;
  }

  void check_assignable(const Expr& target) {
    switch (target.kind) {
      case ExprKind::Var:
        if (target.flag) fail("Cannot assign to constant '" + target.name + "'", target.position);
        return;
      case ExprKind::UndefinedVar:
      case ExprKind::This:
        return;
      case ExprKind::Property:
      case ExprKind::Index:
        // `x?[i] = v` does nothing when x is (); a constant x fails when the assignment runs.
        check_assignable_base(*target.a);
        return;
      case ExprKind::ModuleVar:
        fail("Cannot assign to constant '" + target.name + "'", target.position);
      default:
        break;
    }
    fail("Expression cannot be assigned to", target.position);
  }

  // What an index expression is known to give before it runs, as the errors name it ("" when
  // not known).
  static std::string_view static_kind(const Expr& index) {
    switch (index.kind) {
      case ExprKind::And:
      case ExprKind::Or:
      case ExprKind::Not:
      case ExprKind::In:
        return "a boolean";
      case ExprKind::Range:
        return "a range";
      case ExprKind::Interpolated:
        return "a string";
      case ExprKind::ArrayLit:
        return "an array";
      case ExprKind::MapLit:
        return "an object map";
      case ExprKind::Literal:
        break;
      default:
        return "";
    }
    const Dynamic& v = index.constant;
    switch (v.type()) {
      case Type::Unit:
        return "()";
      case Type::Bool:
        return "a boolean";
      case Type::Int:
        return "a number";
      case Type::Float:
        return "a float";
      case Type::Char:
        return "a character";
      case Type::Str:
        return "a string";
      default:
        return "";
    }
  }

  // Index values that can never work, known from the parse alone.
  void check_index(const Expr& base, const Expr& index) {
    std::string_view kind = static_kind(index);
    if (kind.empty()) return;
    std::string not_this = ", not " + std::string(kind);
    if (kind == "()") fail("Array access expects integer index" + not_this, index.position);
    if (base.kind == ExprKind::MapLit) {
      if (kind != "a string") fail("Object map access expects string index" + not_this, index.position);
      return;
    }
    bool integer_like = kind == "a number" || kind == "a range";
    if (base.kind == ExprKind::ArrayLit && !integer_like) {
      fail("Array access expects integer index" + not_this, index.position);
    }
    bool is_text = base.kind == ExprKind::Interpolated || (base.kind == ExprKind::Literal && base.constant.is_string());
    if (is_text && !integer_like) fail("String access expects integer index" + not_this, index.position);
  }

  void check_assignable_base(const Expr& base) {
    switch (base.kind) {
      case ExprKind::Var:
      case ExprKind::UndefinedVar:
      case ExprKind::This:
        return;
      case ExprKind::Property:
      case ExprKind::Index:
        check_assignable_base(*base.a);
        return;
      case ExprKind::Call:
      case ExprKind::MethodCall:
        fail("Expression cannot be assigned to", base.position);
      default:
        return;  // assigning into a temporary is allowed and has no effect
    }
  }

  std::string expect_identifier(std::string_view what) {
    const Token& t = current();
    if (t.kind != Tok::Identifier) {
      if (at_end()) fail("Script is incomplete", t.position);
      fail("Expecting name of " + std::string(what), t.position);
    }
    if (is_reserved(t.text)) fail("'" + t.text + "' is a reserved keyword", t.position);
    if (is_keyword(t.text)) fail("Expecting name of " + std::string(what), t.position);
    return take().text;
  }

  StmtPtr parse_let(bool constant) {
    Position pos = take().position;
    std::string name = expect_identifier("a variable");
    auto stmt = std::make_unique<Stmt>(StmtKind::Let, pos);
    stmt->flag = constant;
    if (accept_symbol("=")) stmt->a = parse_expr();
    // Declared after the initialiser so `let x = x + 1` reads the outer x.
    stmt->slot = declare(name, constant);
    stmt->name = name;
    // Constants of the script's top level are what functions see as `global::NAME`.
    if (constant && ctx_->is_global && ctx_->block_depth == 0) global_constants_[name] = stmt->slot;
    return stmt;
  }

  std::unique_ptr<Block> parse_block_body(std::string_view description = "to start a statement block") {
    if (!is_symbol("{")) {
      if (at_end()) fail("Script is incomplete", current().position);
      fail("Expecting '{' " + std::string(description), current().position);
    }
    Position open = take().position;
    DepthGuard guard(*this, open);
    auto block = std::make_unique<Block>();
    std::size_t locals = ctx_->locals.size();
    ++ctx_->block_depth;
    bool outer_eval = eval_in_block_;
    eval_in_block_ = false;
    while (!is_symbol("}")) {
      if (at_end()) fail("Expecting '}' to end this statement block", current().position);
      if (auto stmt = parse_statement(true)) block->statements.push_back(std::move(stmt));
    }
    take();
    --ctx_->block_depth;
    block->has_eval = eval_in_block_;
    eval_in_block_ = outer_eval;
    for (const auto& stmt : block->statements) {
      if (stmt->kind == StmtKind::Import) ++block->import_count;
    }
    if (block->statements.size() == 1 && block->statements[0]->kind == StmtKind::Expr && !block->needs_cleanup()) {
      ExprKind k = block->statements[0]->a->kind;
      if (k != ExprKind::If && k != ExprKind::Block && k != ExprKind::Switch && k != ExprKind::StmtExpr) {
        block->simple = block->statements[0]->a.get();
      }
    }
    ctx_->locals.resize(locals);
    return block;
  }

  StmtPtr parse_while() {
    Token keyword = take();
    auto stmt = std::make_unique<Stmt>(StmtKind::While, keyword.position);
    if (keyword.text == "while") stmt->a = parse_expr();
    ++ctx_->loop_depth;
    stmt->body = parse_block_body();
    --ctx_->loop_depth;
    return stmt;
  }

  StmtPtr parse_do() {
    Position pos = take().position;
    auto stmt = std::make_unique<Stmt>(StmtKind::DoWhile, pos);
    ++ctx_->loop_depth;
    stmt->body = parse_block_body();
    --ctx_->loop_depth;
    if (is_word("while")) {
      take();
    } else if (is_word("until")) {
      take();
      stmt->flag = true;
    } else {
      fail("Expecting 'while' or 'until' for the do loop", current().position);
    }
    stmt->a = parse_expr();
    return stmt;
  }

  StmtPtr parse_for() {
    Position pos = take().position;
    auto stmt = std::make_unique<Stmt>(StmtKind::For, pos);
    std::string name, counter;
    if (accept_symbol("(")) {
      name = expect_identifier("a variable");
      expect_symbol(",", "to separate the iteration variable and the counter");
      counter = expect_identifier("a variable");
      expect_symbol(")", "to close the iteration variable and the counter");
    } else {
      name = expect_identifier("a variable");
    }
    if (!is_word("in")) fail("Expecting 'in' after the iteration variable", current().position);
    take();
    stmt->a = parse_expr();
    std::size_t locals = ctx_->locals.size();
    stmt->slot = declare(name, false);
    if (!counter.empty()) stmt->counter_slot = declare(counter, false);
    ++ctx_->loop_depth;
    stmt->body = parse_block_body();
    --ctx_->loop_depth;
    ctx_->locals.resize(locals);
    return stmt;
  }

  StmtPtr parse_try() {
    Position pos = take().position;
    auto stmt = std::make_unique<Stmt>(StmtKind::TryCatch, pos);
    stmt->body = parse_block_body();
    if (!is_word("catch")) fail("Expecting 'catch' for the 'try' statement", current().position);
    take();
    std::size_t locals = ctx_->locals.size();
    if (accept_symbol("(")) {
      std::string name = expect_identifier("a variable");
      stmt->slot = declare(name, false);
      expect_symbol(")", "to enclose the catch variable");
    }
    stmt->other = parse_block_body();
    ctx_->locals.resize(locals);
    return stmt;
  }

  StmtPtr parse_import() {
    Position pos = take().position;
    auto stmt = std::make_unique<Stmt>(StmtKind::Import, pos);
    stmt->a = parse_expr();
    if (is_word("as")) {
      take();
      stmt->name = expect_identifier("a module");
    }
    return stmt;
  }

  StmtPtr parse_export() {
    Position pos = take().position;
    if (!ctx_->is_global || ctx_->block_depth > 0) {
      fail("Export statement can only appear at global level", pos);
    }
    auto stmt = std::make_unique<Stmt>(StmtKind::Export, pos);
    if (is_word("let") || is_word("const")) {
      bool constant = current().text == "const";
      auto let = parse_let(constant);
      stmt->exports.emplace_back(let->slot, let->name);
      stmt->a = nullptr;
      // Run the declaration first, then export it.
      auto block = std::make_unique<Block>();
      block->statements.push_back(std::move(let));
      stmt->body = std::move(block);
      return stmt;
    }
    do {
      Position at = current().position;
      std::string name = expect_identifier("a variable");
      std::string alias = name;
      if (is_word("as")) {
        take();
        alias = expect_identifier("a variable");
      }
      const Local* local = lookup(ctx_, name);
      if (!local) fail("Undefined variable: " + name, at);
      stmt->exports.emplace_back(local->slot, alias);
    } while (accept_symbol(","));
    return stmt;
  }

  void parse_function() {
    bool is_private = false;
    if (is_word("private")) {
      take();
      is_private = true;
    }
    Position pos = take().position;  // fn
    // `fn string.calc(x)` defines a method only for receivers of that type.
    std::string this_type;
    if ((current().kind == Tok::Identifier || current().kind == Tok::String) && is_symbol(".", 1)) {
      this_type = take().text;
      take();
    }
    const Token& name_token = current();
    if (name_token.kind != Tok::Identifier || is_keyword(name_token.text)) {
      fail("Expecting function name in function declaration", name_token.position);
    }
    Position name_pos = name_token.position;
    std::string name = take().text;
    auto fn = std::make_unique<ScriptFunction>();
    fn->name = name;
    fn->this_type = this_type;
    fn->is_private = is_private;
    fn->position = pos;
    fn->module = module_.get();
    FnContext ctx;
    ctx.function = fn.get();
    ctx.expr_limit = options_.max_function_expr_depth;
    if (!is_symbol("(")) fail("Expecting parameters for function '" + name + "'", current().position);
    take();
    std::vector<std::string> params;
    while (!is_symbol(")")) {
      Position at = current().position;
      std::string param = expect_identifier("a parameter");
      if (std::find(params.begin(), params.end(), param) != params.end()) {
        fail("Duplicated parameter '" + param + "' for function '" + name + "'", at);
      }
      params.push_back(param);
      ctx.locals.push_back({param, ctx.new_slot(), false});
      if (!accept_symbol(",")) break;
    }
    expect_symbol(")", "to close the parameters list of function '" + name + "'");
    fn->param_count = static_cast<int>(params.size());
    for (const auto& other : module_->functions) {
      if (!other->is_anonymous && other->name == name && other->param_count == fn->param_count &&
          other->this_type == this_type) {
        std::size_t n = params.size();
        fail("Function '" + name + "' with " +
                 (n == 0 ? std::string("no parameters") : std::to_string(n) + (n == 1 ? " parameter" : " parameters")) +
                 " already exists",
             name_pos);
      }
    }
    FnContext* saved = ctx_;
    int saved_depth = depth_;
    ctx_ = &ctx;
    depth_ = 0;
    if (!is_symbol("{")) fail("Expecting body statement block for function '" + name + "'", current().position);
    fn->body = parse_block_body();
    ctx_ = saved;
    depth_ = saved_depth;
    module_->functions.push_back(std::move(fn));
  }

  // ---- expressions ----
  ExprPtr parse_expr(int min_precedence = 0) {
    DepthRestore chain(*this);
    ExprPtr left = parse_unary();
    for (;;) {
      const Token& t = current();
      bool not_in = is_symbol("!") && is_word("in", 1);
      int precedence = not_in ? binary_precedence(peek(1)) : binary_precedence(t);
      if (precedence < 0 || precedence < min_precedence) return left;
      // Each operator of a chain nests the tree built so far one level deeper.
      deeper(t.position);
      if (not_in) {
        // `a !in b` is `!(a in b)`.
        Position at = take().position;
        Token in = take();
        auto negated = std::make_unique<Expr>(ExprKind::Not, at);
        negated->a = make_binary(in, std::move(left), parse_expr(precedence + 1));
        left = std::move(negated);
        continue;
      }
      Token op = take();
      if ((op.text == ".." || op.text == "..=") && operand_ends()) {
        left = make_binary(op, std::move(left), open_range_end(op.position));
        continue;
      }
      bool right_assoc = op.text == "**";
      // The right operand of a right-associative chain nests inside this operator.
      if (right_assoc) deeper(op.position);
      ExprPtr right = parse_expr(right_assoc ? precedence : precedence + 1);
      left = make_binary(op, std::move(left), std::move(right));
    }
  }

  ExprPtr make_binary(const Token& op, ExprPtr left, ExprPtr right) {
    const std::string& s = op.text;
    ExprKind kind = ExprKind::Binary;
    if (s == "&&")
      kind = ExprKind::And;
    else if (s == "||")
      kind = ExprKind::Or;
    else if (s == "??")
      kind = ExprKind::Coalesce;
    else if (s == "in")
      kind = ExprKind::In;
    else if (s == ".." || s == "..=")
      kind = ExprKind::Range;
    auto e = std::make_unique<Expr>(kind, op.position);
    e->a = std::move(left);
    e->b = std::move(right);
    if (kind == ExprKind::Binary) e->op = binary_op(s);
    if (kind == ExprKind::Range) e->flag = s == "..=";
    return e;
  }

  ExprPtr parse_unary() {
    const Token& t = current();
    DepthGuard guard(*this, t.position);
    if (t.kind == Tok::Symbol && (t.text == ".." || t.text == "..=")) {
      // An open start: `..end`, `..=end`, or `..` alone for everything.
      Token op = take();
      ExprPtr end = operand_ends() ? open_range_end(op.position) : parse_expr(141);
      return make_binary(op, literal(Dynamic(std::int64_t{0}), op.position), std::move(end));
    }
    if (t.kind == Tok::Symbol && (t.text == "-" || t.text == "+" || t.text == "!")) {
      Token op = take();
      // -9223372036854775808 is i64::MIN, unless a method or index would take the unsigned part.
      if (op.text == "-" && current().kind == Tok::Int && current().needs_minus && !starts_postfix(peek(1))) {
        take();
        return literal(Dynamic(INT64_MIN), op.position);
      }
      ExprPtr operand = parse_unary();
      if (op.text == "-" && operand->kind == ExprKind::Literal) {
        // i64::MIN has no opposite: negating it is left to fail when it runs.
        if (operand->constant.is_int() && operand->constant.as_int() != INT64_MIN) {
          operand->constant = Dynamic(-operand->constant.as_int());
          operand->position = op.position;
          return operand;
        }
        if (operand->constant.is_float()) {
          operand->constant = Dynamic(-operand->constant.as_float());
          operand->position = op.position;
          return operand;
        }
      }
      auto e = std::make_unique<Expr>(op.text == "-"   ? ExprKind::Neg
                                      : op.text == "+" ? ExprKind::Plus
                                                       : ExprKind::Not,
                                      op.position);
      e->a = std::move(operand);
      return e;
    }
    return parse_postfix(parse_primary());
  }

  // The end of a range written without one: it reaches the end of whatever it selects.
  ExprPtr open_range_end(Position pos) { return literal(Dynamic(INT64_MAX), pos); }

  ExprPtr literal(Dynamic value, Position pos) {
    auto e = std::make_unique<Expr>(ExprKind::Literal, pos);
    e->constant = std::move(value);
    return e;
  }

  std::vector<ExprPtr> parse_call_args(const std::string& name) {
    std::vector<ExprPtr> args;
    take();  // (
    while (!is_symbol(")")) {
      args.push_back(parse_expr());
      if (!accept_symbol(",")) break;
    }
    if (!accept_symbol(")")) {
      fail("Expecting ')' to close the arguments list of this function call '" + name + "'", current().position);
    }
    return args;
  }

  ExprPtr parse_primary() {
    const Token& t = current();
    Position pos = t.position;
    switch (t.kind) {
      case Tok::Int:
        if (t.needs_minus) fail("Invalid number: '" + t.text + "'", pos);
        return literal(Dynamic(take().int_value), pos);
      case Tok::Float:
        return literal(Dynamic(take().float_value), pos);
      case Tok::String:
        return literal(Dynamic(take().text), pos);
      case Tok::Char:
        return literal(Dynamic(take().char_value), pos);
      case Tok::Interpolated:
        return parse_interpolated();
      case Tok::Identifier:
        return parse_identifier();
      case Tok::Symbol:
        break;
      case Tok::End:
        fail("Script is incomplete", pos);
    }
    const std::string& s = t.text;
    if (s == "(") {
      take();
      // Only `()` written together is the unit value.
      if (is_symbol(")") && current().position.line == pos.line && current().position.column == pos.column + 1) {
        take();
        return literal(Dynamic(), pos);
      }
      ExprPtr inner = parse_expr();
      expect_symbol(")", "for a matching ( in this expression");
      return inner;
    }
    if (s == "[") {
      take();
      auto e = std::make_unique<Expr>(ExprKind::ArrayLit, pos);
      while (!is_symbol("]")) {
        e->items.push_back(parse_expr());
        if (!accept_symbol(",")) break;
      }
      expect_symbol("]", "to end this array literal");
      return e;
    }
    if (s == "#{") return parse_map();
    if (s == "{") {
      auto e = std::make_unique<Expr>(ExprKind::Block, pos);
      e->block = parse_block_body();
      return e;
    }
    if (s == "|" || s == "||") return parse_closure();
    unexpected();
  }

  ExprPtr parse_map() {
    Position pos = take().position;
    auto e = std::make_unique<Expr>(ExprKind::MapLit, pos);
    while (!is_symbol("}")) {
      const Token& key = current();
      std::string name;
      if (key.kind == Tok::Identifier || key.kind == Tok::String) {
        name = key.text;
      } else if (key.kind == Tok::Interpolated && key.parts.size() == 1) {
        name = key.parts[0].literal;
      } else {
        if (at_end()) fail("Script is incomplete", key.position);
        fail("Expecting name of a property", key.position);
      }
      if (std::find(e->keys.begin(), e->keys.end(), name) != e->keys.end()) {
        fail("Duplicated property '" + name + "' for object map literal", key.position);
      }
      take();
      expect_symbol(":", "to follow the property '" + name + "' in this object map literal");
      e->keys.push_back(name);
      e->items.push_back(parse_expr());
      if (!accept_symbol(",")) break;
    }
    expect_symbol("}", "to end this object map literal");
    return e;
  }

  ExprPtr parse_interpolated() {
    DepthGuard guard(*this, current().position);
    Token t = take();
    auto e = std::make_unique<Expr>(ExprKind::Interpolated, t.position);
    for (auto& part : t.parts) {
      if (!part.literal.empty()) e->items.push_back(literal(Dynamic(part.literal), t.position));
      if (!part.code.empty()) {
        // The ${...} code is a block in the enclosing scope.
        const std::vector<Token>* saved_tokens = tokens_;
        std::size_t saved_index = index_;
        tokens_ = &part.code;
        index_ = 0;
        auto block_expr = std::make_unique<Expr>(ExprKind::Block, part.code_position);
        block_expr->block = std::make_unique<Block>();
        std::size_t locals = ctx_->locals.size();
        ++ctx_->block_depth;
        while (!at_end()) {
          if (auto stmt = parse_statement(false)) block_expr->block->statements.push_back(std::move(stmt));
        }
        --ctx_->block_depth;
        ctx_->locals.resize(locals);
        tokens_ = saved_tokens;
        index_ = saved_index;
        e->items.push_back(std::move(block_expr));
      }
    }
    if (e->items.empty()) return literal(Dynamic(std::string()), t.position);
    if (e->items.size() == 1 && e->items[0]->kind == ExprKind::Literal) return std::move(e->items[0]);
    return e;
  }

  ExprPtr parse_identifier() {
    Token t = take();
    Position pos = t.position;
    const std::string& w = t.text;
    if (w == "true") return literal(Dynamic(true), pos);
    if (w == "false") return literal(Dynamic(false), pos);
    if (w == "this") {
      if (ctx_->is_global) fail("'this' is not bound", pos);
      return std::make_unique<Expr>(ExprKind::This, pos);
    }
    if (w == "if") return parse_if(pos);
    if (w == "switch") return parse_switch(pos);
    if (w == "while" || w == "loop" || w == "do" || w == "for" || is_jump(w)) {
      // Loops are expressions too: their value is what `break` gives.
      --index_;
      DepthGuard guard(*this, pos);
      auto e = std::make_unique<Expr>(ExprKind::StmtExpr, pos);
      e->stmt = w == "do" ? parse_do() : w == "for" ? parse_for() : is_jump(w) ? parse_jump() : parse_while();
      return e;
    }
    if (w == "fn")
      fail("Function definitions must be at global level and cannot be inside a block or another function", pos);
    if (is_reserved(w)) fail("'" + w + "' is a reserved keyword", pos);
    if (is_keyword(w)) {
      index_--;
      unexpected();
    }
    if (is_symbol("::")) {
      take();
      const Token& member = current();
      if (member.kind != Tok::Identifier) fail("Expecting name of a variable", member.position);
      Token name = take();
      if (is_symbol("!") && is_symbol("(", 1)) {
        fail("'" + w + "::" + name.text + "!' cannot call a namespace-qualified function in the caller's scope",
             current().position);
      }
      if (is_symbol("(")) {
        auto e = std::make_unique<Expr>(ExprKind::Call, name.position);
        e->ns = w;
        e->name = name.text;
        e->items = parse_call_args(name.text);
        return e;
      }
      auto e = std::make_unique<Expr>(ExprKind::ModuleVar, pos);
      e->ns = w;
      e->name = name.text;
      if (w == "global") {
        auto found = global_constants_.find(name.text);
        if (found != global_constants_.end()) e->slot = found->second;
      }
      return e;
    }
    bool caller_scope = is_symbol("!") && is_symbol("(", 1);
    if (caller_scope) take();
    if (is_symbol("(")) {
      auto e = std::make_unique<Expr>(ExprKind::Call, pos);
      e->name = w;
      e->caller_scope = caller_scope;
      if (w == "is_def_var") e->kind = ExprKind::IsDefVar;
      e->items = parse_call_args(w);
      // eval, is_def_var and `f!(...)` see the variables visible here by name.
      if (w == "is_def_var" || w == "eval" || caller_scope) e->visible = visible_names();
      if (w == "eval") eval_in_block_ = true;
      if (w == "is_def_var" && e->items.size() != 1) e->kind = ExprKind::Call;
      // A variable of the same name may hold a function pointer to call.
      if (!caller_scope) {
        if (find_local(ctx_, w)) e->slot = lookup(ctx_, w)->slot;
      }
      return e;
    }
    if (const Local* local = lookup(ctx_, w)) {
      auto e = std::make_unique<Expr>(ExprKind::Var, pos);
      e->slot = local->slot;
      e->flag = local->constant;
      e->name = w;
      return e;
    }
    for (FnContext* c = ctx_; c && c->is_closure; c = c->parent) {
      auto& names = c->function->named_captures;
      if (std::find(names.begin(), names.end(), w) == names.end()) names.push_back(w);
    }
    auto e = std::make_unique<Expr>(ExprKind::UndefinedVar, pos);
    e->name = w;
    return e;
  }

  ExprPtr parse_if(Position pos) {
    DepthGuard guard(*this, pos);
    auto e = std::make_unique<Expr>(ExprKind::If, pos);
    e->a = parse_expr();
    e->block = parse_block_body();
    if (is_word("else")) {
      Position else_pos = take().position;
      if (is_word("if")) {
        Position if_pos = take().position;
        e->c = parse_if(if_pos);
      } else {
        auto other = std::make_unique<Expr>(ExprKind::Block, else_pos);
        other->block = parse_block_body();
        e->c = std::move(other);
      }
    }
    return e;
  }

  ExprPtr parse_switch(Position pos) {
    DepthGuard guard(*this, pos);
    auto e = std::make_unique<Expr>(ExprKind::Switch, pos);
    e->a = parse_expr();
    expect_symbol("{", "to start a switch block");
    bool seen_default = false;
    while (!is_symbol("}")) {
      if (at_end()) fail("Expecting '}' to end this switch block", current().position);
      SwitchCase c;
      Position case_pos = current().position;
      if (seen_default) fail("Default switch case must be the last", case_pos);
      if (is_word("_")) {
        take();
        seen_default = true;
        if (is_word("if")) fail("Default switch case cannot have a condition", current().position);
      } else {
        c.values.push_back(parse_expr(31));
        while (accept_symbol("|")) c.values.push_back(parse_expr(31));
        if (is_word("if")) {
          take();
          c.condition = parse_expr();
        }
      }
      expect_symbol("=>", "in this switch case");
      if (is_symbol("{")) {
        auto body = std::make_unique<Expr>(ExprKind::Block, current().position);
        body->block = parse_block_body();
        c.body = std::move(body);
        accept_symbol(",");
      } else {
        Position at = current().position;
        StmtPtr stmt = parse_statement_body();
        if (stmt->kind == StmtKind::Expr) {
          c.body = std::move(stmt->a);
        } else {
          auto wrapper = std::make_unique<Expr>(ExprKind::StmtExpr, at);
          wrapper->stmt = std::move(stmt);
          c.body = std::move(wrapper);
        }
        if (!accept_symbol(",") && !is_symbol("}")) {
          fail("Expecting ',' to separate switch cases", current().position);
        }
      }
      // A repeated value is harmless (the first case wins), but number cases are matched before
      // range cases: one written after a range case that holds it would seem second yet match first.
      for (const auto& value : c.values) {
        if (value->kind != ExprKind::Literal || !(value->constant.is_int() || value->constant.is_float())) continue;
        for (const auto& earlier : e->cases) {
          for (const auto& seen : earlier.values) {
            if (seen->kind != ExprKind::Range || seen->a->kind != ExprKind::Literal ||
                seen->b->kind != ExprKind::Literal || !seen->a->constant.is_int() || !seen->b->constant.is_int()) {
              continue;
            }
            std::int64_t from = seen->a->constant.as_int(), to = seen->b->constant.as_int();
            bool inside = false;
            if (value->constant.is_int()) {
              std::int64_t x = value->constant.as_int();
              inside = x >= from && (seen->flag ? x <= to : x < to);
            } else {
              double x = value->constant.as_float();
              auto low = static_cast<double>(from), high = static_cast<double>(to);
              inside = x >= low && (seen->flag ? x <= high : x < high);
            }
            if (inside) fail("Duplicated switch case", value->position);
          }
        }
      }
      if (c.values.empty()) {
        e->b = std::move(c.body);
      } else {
        e->cases.push_back(std::move(c));
      }
    }
    take();
    return e;
  }

  ExprPtr parse_closure() {
    Token open = take();
    auto fn = std::make_unique<ScriptFunction>();
    fn->name = "anon$" + std::to_string(++anonymous_count_);
    fn->is_anonymous = true;
    fn->position = open.position;
    fn->module = module_.get();
    auto e = std::make_unique<Expr>(ExprKind::Closure, open.position);
    FnContext ctx;
    ctx.parent = ctx_;
    ctx.function = fn.get();
    ctx.is_closure = true;
    ctx.captures = &e->captures;
    ctx.expr_limit = options_.max_function_expr_depth;
    if (open.text == "|") {
      while (!is_symbol("|")) {
        std::string param = expect_identifier("a parameter");
        ctx.locals.push_back({param, ctx.new_slot(), false});
        if (!accept_symbol(",")) break;
      }
      expect_symbol("|", "to close the parameters list of anonymous function");
    }
    fn->param_count = static_cast<int>(ctx.locals.size());
    // A closure body goes on counting from where it stands: nested closures share one budget.
    ctx.expr_limit = std::max(ctx_->expr_limit, options_.max_function_expr_depth);
    FnContext* saved = ctx_;
    int saved_depth = depth_;
    ctx_ = &ctx;
    deeper(open.position);
    fn->body = std::make_unique<Block>();
    if (is_symbol("{")) {
      auto block = std::make_unique<Expr>(ExprKind::Block, current().position);
      block->block = parse_block_body();
      auto stmt = std::make_unique<Stmt>(StmtKind::Expr, block->position);
      stmt->a = std::move(block);
      fn->body->statements.push_back(std::move(stmt));
    } else {
      Position at = current().position;
      ExprPtr body = parse_expr();
      fn->body->statements.push_back(finish_expression_statement(std::move(body), at));
    }
    ctx_ = saved;
    depth_ = saved_depth;
    e->function = fn.get();
    module_->functions.push_back(std::move(fn));
    return e;
  }

  static bool starts_postfix(const Token& t) {
    return t.kind == Tok::Symbol && (t.text == "." || t.text == "?." || t.text == "[" || t.text == "?[");
  }

  ExprPtr parse_postfix(ExprPtr expr) {
    DepthRestore chain(*this);
    // After `?.` the rest of the chain short-circuits to () as well.
    bool safe_chain = false;
    for (;;) {
      const Token& t = current();
      if (t.kind != Tok::Symbol) return expr;
      if (t.text == "." || t.text == "?." || t.text == "[" || t.text == "?[") deeper(t.position);
      if (t.text == "." || t.text == "?.") {
        Token dot = take();
        const Token& member = current();
        if (member.kind != Tok::Identifier) {
          if (at_end()) fail("Script is incomplete", member.position);
          fail("Expecting name of a property", member.position);
        }
        Token name = take();
        safe_chain = safe_chain || dot.text == "?.";
        if (is_symbol("!") && is_symbol("(", 1)) {
          fail("'" + name.text + "!' cannot be called in the caller's scope in method-call style", current().position);
        }
        if (is_symbol("(")) {
          auto e = std::make_unique<Expr>(ExprKind::MethodCall, name.position);
          e->name = name.text;
          e->flag = safe_chain;
          e->a = std::move(expr);
          e->items = parse_call_args(name.text);
          expr = std::move(e);
        } else {
          auto e = std::make_unique<Expr>(ExprKind::Property, name.position);
          e->name = name.text;
          e->flag = safe_chain;
          e->a = std::move(expr);
          expr = std::move(e);
        }
        continue;
      }
      if (t.text == "[" || t.text == "?[") {
        Token open = take();
        safe_chain = safe_chain || open.text == "?[";
        auto e = std::make_unique<Expr>(ExprKind::Index, open.position);
        e->flag = safe_chain;
        e->a = std::move(expr);
        e->b = parse_expr();
        check_index(*e->a, *e->b);
        expect_symbol("]", "for a matching [ in this index expression");
        expr = std::move(e);
        continue;
      }
      return expr;
    }
  }

  const std::vector<Token>* tokens_ = nullptr;
  std::vector<Token> owned_tokens_;
  std::size_t index_ = 0;
  const ParseOptions& options_;
  std::unique_ptr<Module> module_;
  FnContext* ctx_ = nullptr;
  int depth_ = 0;
  int anonymous_count_ = 0;
  bool eval_in_block_ = false;  // the block being parsed calls eval() directly
  std::map<std::string, int, std::less<>> global_constants_;

 public:
  void own(std::vector<Token> tokens) {
    owned_tokens_ = std::move(tokens);
    tokens_ = &owned_tokens_;
  }
};

}  // namespace

std::unique_ptr<Module> parse_module(std::string_view source, const ParseOptions& options) {
  std::vector<Token> tokens;
  try {
    tokens = tokenize(source, options.max_expr_depth);
  } catch (const LexFailure& failure) {
    throw ParseFailure{failure.message, failure.position};
  }
  Parser parser(options);
  parser.own(std::move(tokens));
  return parser.run();
}

}  // namespace velto::rhai
