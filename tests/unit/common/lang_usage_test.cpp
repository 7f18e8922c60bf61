// The shipped language file against the sources: every text number that a
// program passes to its text lookup has English wording in that program's
// section of dist/lang_00.ini.
//
// The numbers are found by a small scan of the program's sources (comments
// and string literals removed).  A text expression is the index of
// LangText[...], the argument of a lookup helper, or anything that flows into
// one: a function parameter, a record field, a local variable, the return
// value of a function or the elements of a table.  The scan follows these
// flows until nothing new turns up, and takes every number literal and
// named constant of a text expression as a used text (the condition of a
// ?: is not one, nor is a subscript).  A text computed as base + index is
// left out, base and index alike: the scan cannot bound the index.  Those
// families (event names, weekdays, action names) are walked on screen by the
// console tests.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_names.h"

namespace {

const int TEXTS = 1100;  // String000 .. String1099

// ---- Tokens -------------------------------------------------------------------

enum TokKind { TOK_IDENT, TOK_NUMBER, TOK_PUNCT };
struct Tok {
  TokKind kind;
  std::string text;
  int line;
};

// Tokens of C++ source without comments, string and character literals
// (a string becomes one punctuation token "\"") and preprocessor lines.
std::vector<Tok> tokenize(const std::string &src) {
  std::vector<Tok> out;
  size_t i = 0, n = src.size();
  int line = 1;
  bool line_start = true;
  while (i < n) {
    char c = src[i];
    if (c == '\n') {
      line++;
      line_start = true;
      i++;
      continue;
    }
    if (isspace(static_cast<unsigned char>(c))) {
      i++;
      continue;
    }
    if (line_start && c == '#') {  // preprocessor line, with continuations
      while (i < n && src[i] != '\n') {
        if (src[i] == '\\' && i + 1 < n && src[i + 1] == '\n') {
          line++;
          i++;
        }
        i++;
      }
      continue;
    }
    line_start = false;
    if (c == '/' && i + 1 < n && src[i + 1] == '/') {
      while (i < n && src[i] != '\n') i++;
      continue;
    }
    if (c == '/' && i + 1 < n && src[i + 1] == '*') {
      i += 2;
      while (i + 1 < n && !(src[i] == '*' && src[i + 1] == '/')) {
        if (src[i] == '\n') line++;
        i++;
      }
      i += 2;
      continue;
    }
    if (c == '"' || c == '\'') {
      char q = c;
      i++;
      while (i < n && src[i] != q) {
        if (src[i] == '\\') i++;
        i++;
      }
      i++;
      out.push_back({TOK_PUNCT, "\"", line});
      continue;
    }
    if (isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t b = i;
      while (i < n && (isalnum(static_cast<unsigned char>(src[i])) || src[i] == '_')) i++;
      out.push_back({TOK_IDENT, src.substr(b, i - b), line});
      continue;
    }
    if (isdigit(static_cast<unsigned char>(c))) {
      size_t b = i;
      while (i < n && (isalnum(static_cast<unsigned char>(src[i])) || src[i] == '.' || src[i] == '\'')) i++;
      out.push_back({TOK_NUMBER, src.substr(b, i - b), line});
      continue;
    }
    static const char *const ops[] = {"->", "::", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "+=", "-=", "++", "--"};
    std::string op(1, c);
    for (const char *o : ops)
      if (src.compare(i, 2, o) == 0) op = o;
    i += op.size();
    out.push_back({TOK_PUNCT, op, line});
  }
  return out;
}

// The value of a plain decimal literal (suffixes u, l allowed), -1 otherwise.
int decimal(const std::string &t) {
  size_t k = 0;
  long v = 0;
  while (k < t.size() && isdigit(static_cast<unsigned char>(t[k]))) {
    v = v * 10 + (t[k] - '0');
    if (v > 1000000) return -1;
    k++;
  }
  if (k == 0 || (t.size() > 1 && t[0] == '0')) return -1;
  for (; k < t.size(); k++)
    if (t[k] != 'u' && t[k] != 'U' && t[k] != 'l' && t[k] != 'L') return -1;
  return static_cast<int>(v);
}

// ---- The scan -----------------------------------------------------------------

struct File {
  std::string path;
  std::vector<Tok> toks;
};

struct Func {
  size_t file;
  std::string name;
  std::vector<std::string> params;
  std::vector<std::pair<size_t, size_t>> defaults;  // token range of each default, empty when none
  size_t body_begin, body_end;                      // tokens inside the braces
};

struct Struct {
  std::string name;
  std::vector<std::string> fields;
  std::vector<std::pair<size_t, size_t>> inits;  // default member initialisers
  size_t file;
};

class TextScan {
 public:
  explicit TextScan(std::vector<File> files) : files_(std::move(files)) {
    for (size_t f = 0; f < files_.size(); f++) index(f);
    // The innermost function around each token.
    contexts_.resize(files_.size());
    for (size_t f = 0; f < files_.size(); f++) contexts_[f].assign(toks(f).size(), nullptr);
    for (const Func &fn : funcs_)
      for (size_t i = fn.body_begin; i < fn.body_end && i < toks(fn.file).size(); i++) {
        const Func *&c = contexts_[fn.file][i];
        if (c == nullptr || fn.body_begin > c->body_begin) c = &fn;
      }
  }

  // Every used text with the first place it is used ("file:line").
  std::map<int, std::string> used() {
    bool again = true;
    while (again) {
      size_t before = state_size();
      for (size_t f = 0; f < files_.size(); f++) pass(f);
      for (const Func &fn : funcs_) {
        for (size_t p = 0; p < fn.params.size(); p++)
          if (slots_.count({fn.name, p}) && fn.defaults[p].first < fn.defaults[p].second)
            expr(fn.file, fn.defaults[p].first, fn.defaults[p].second, &fn);
      }
      for (const Struct &s : structs_) {
        for (size_t k = 0; k < s.fields.size(); k++)
          if (fields_.count(s.fields[k]) && s.inits[k].first < s.inits[k].second)
            expr(s.file, s.inits[k].first, s.inits[k].second, nullptr);
      }
      again = state_size() != before;
    }
    return used_;
  }

 private:
  const std::vector<Tok> &toks(size_t f) const { return files_[f].toks; }
  bool is(size_t f, size_t i, const char *t) const { return i < toks(f).size() && toks(f)[i].text == t; }
  bool ident(size_t f, size_t i) const { return i < toks(f).size() && toks(f)[i].kind == TOK_IDENT; }

  size_t state_size() const {
    return used_.size() + slots_.size() + fields_.size() + returns_.size() + arrays_.size() + locals_.size();
  }

  // Index of the bracket that closes the one at i (the end when unmatched).
  size_t close(size_t f, size_t i) const {
    const std::string open = toks(f)[i].text;
    const std::string shut = open == "(" ? ")" : open == "[" ? "]" : "}";
    int depth = 0;
    for (size_t k = i; k < toks(f).size(); k++) {
      if (toks(f)[k].text == open) depth++;
      if (toks(f)[k].text == shut && --depth == 0) return k;
    }
    return toks(f).size();
  }

  // Splits [b, e) at the commas outside brackets.
  std::vector<std::pair<size_t, size_t>> split(size_t f, size_t b, size_t e) const {
    std::vector<std::pair<size_t, size_t>> parts;
    size_t from = b;
    for (size_t k = b; k < e; k++) {
      const std::string &t = toks(f)[k].text;
      if (t == "(" || t == "[" || t == "{") {
        k = close(f, k);
        continue;
      }
      if (t == ",") {
        parts.push_back({from, k});
        from = k + 1;
      }
    }
    if (from < e || !parts.empty()) parts.push_back({from, e});
    return parts;
  }

  static bool upper(const std::string &t) {
    for (char c : t)
      if (islower(static_cast<unsigned char>(c))) return false;
    return true;
  }

  static bool keyword(const std::string &t) {
    static const std::set<std::string> k = {"if", "for", "while", "switch", "return", "sizeof", "catch", "defined",
                                            "static_assert", "decltype", "alignof", "noexcept", "operator"};
    return k.count(t) != 0;
  }

  void index(size_t f) {
    const std::vector<Tok> &t = toks(f);
    for (size_t i = 0; i + 1 < t.size(); i++) {
      // Named constants (upper-case names): NAME = number, ended by ',', ';' or '}'.
      if (t[i].kind == TOK_IDENT && upper(t[i].text) && t[i + 1].text == "=" && i + 3 < t.size() && t[i + 2].kind == TOK_NUMBER &&
          (t[i + 3].text == "," || t[i + 3].text == ";" || t[i + 3].text == "}")) {
        int v = decimal(t[i + 2].text);
        if (v >= 0) constants_[t[i].text].insert(v);
      }
      // Records: struct NAME { fields };
      if (t[i].text == "struct" && t[i + 1].kind == TOK_IDENT && is(f, i + 2, "{")) {
        Struct s;
        s.name = t[i + 1].text;
        s.file = f;
        size_t end = close(f, i + 2), from = i + 3;
        for (size_t k = i + 3; k < end; k++) {
          if (t[k].text == "{") {
            k = close(f, k);
            from = k + 1;  // a method body ends a member
            continue;
          }
          if (t[k].text != ";") continue;
          member(f, from, k, s);
          from = k + 1;
        }
        structs_.push_back(s);
      }
      // Function definitions: NAME ( params ) [const ...] {
      if (t[i].kind == TOK_IDENT && t[i + 1].text == "(" && !keyword(t[i].text) &&
          (i == 0 || (t[i - 1].text != "." && t[i - 1].text != "->"))) {
        size_t pc = close(f, i + 1), k = pc + 1;
        while (k < t.size() && (t[k].text == "const" || t[k].text == "override" || t[k].text == "noexcept")) k++;
        if (!is(f, k, "{")) continue;
        Func fn;
        fn.file = f;
        fn.name = t[i].text;
        for (auto p : split(f, i + 2, pc)) {
          size_t e = p.second, d = p.second;
          for (size_t q = p.first; q < p.second; q++)
            if (t[q].text == "=") {
              e = q;
              d = q + 1;
              break;
            }
          std::string name;
          for (size_t q = p.first; q < e; q++)
            if (t[q].kind == TOK_IDENT) name = t[q].text;
          fn.params.push_back(name);
          fn.defaults.push_back({d, p.second});
        }
        definitions_.insert({f, i});
        fn.body_begin = k + 1;
        fn.body_end = close(f, k);
        funcs_.push_back(fn);
      }
    }
  }

  // One member declaration [b, e) of a record: data members only.
  void member(size_t f, size_t b, size_t e, Struct &s) const {
    for (size_t q = b; q < e; q++)
      if (toks(f)[q].text == "(") return;
    size_t stop = e;
    for (size_t q = b; q < e; q++)
      if (toks(f)[q].text == "=" || toks(f)[q].text == "[" || toks(f)[q].text == "{") {
        stop = q;
        break;
      }
    std::string name;
    for (size_t q = b; q < stop; q++)
      if (toks(f)[q].kind == TOK_IDENT) name = toks(f)[q].text;
    if (name.empty()) return;
    size_t ib = e, ie = e;
    if (stop < e && toks(f)[stop].text == "=") ib = stop + 1;
    s.fields.push_back(name);
    s.inits.push_back({ib, ie});
  }

  void use(size_t f, size_t i, int n) {
    if (n < 0 || n >= TEXTS || used_.count(n)) return;
    used_[n] = files_[f].path + ":" + std::to_string(toks(f)[i].line);
  }

  // A text expression [b, e) in the body of fn (null: outside functions).
  void expr(size_t f, size_t b, size_t e, const Func *fn) {
    const std::vector<Tok> &t = toks(f);
    // c ? x : y: x and y are texts, the condition is not.
    int depth = 0;
    for (size_t k = b; k < e; k++) {
      const std::string &s = t[k].text;
      if (s == "(" || s == "[" || s == "{") {
        k = close(f, k);
        continue;
      }
      if (s != "?") continue;
      size_t colon = e;
      for (size_t q = k + 1; q < e; q++) {
        const std::string &u = t[q].text;
        if (u == "(" || u == "[" || u == "{") {
          q = close(f, q);
          continue;
        }
        if (u == "?") depth++;
        if (u == ":" && depth-- == 0) {
          colon = q;
          break;
        }
      }
      expr(f, k + 1, colon, fn);
      if (colon < e) expr(f, colon + 1, e, fn);
      return;
    }
    // base + index and other arithmetic: a computed text, which the scan
    // cannot bound (and whose operands are no texts).
    for (size_t k = b + 1; k < e; k++) {
      const std::string &s = t[k].text;
      if (s == "(" || s == "[" || s == "{") {
        k = close(f, k);
        continue;
      }
      static const std::set<std::string> arith = {"+", "-", "*", "/", "%", "<<", ">>", "&", "|", "^"};
      const Tok &prev = t[k - 1];
      bool operand = prev.kind != TOK_PUNCT || prev.text == ")" || prev.text == "]";
      if (arith.count(s) && operand) return;
    }
    for (size_t k = b; k < e; k++) {
      const Tok &tok = t[k];
      bool after_member = k > b && (t[k - 1].text == "." || t[k - 1].text == "->");
      if (tok.text == "[" || tok.text == "{") {
        k = close(f, k);  // subscripts and braced values are not the text
        continue;
      }
      if (tok.text == "(") {
        size_t c = close(f, k);
        bool call = k > b && t[k - 1].kind == TOK_IDENT;
        if (!call) expr(f, k + 1, c, fn);
        k = c;
        continue;
      }
      if (tok.kind == TOK_NUMBER) {
        bool negative = k > b && t[k - 1].text == "-" && (k - 1 == b || t[k - 2].kind == TOK_PUNCT);
        if (!negative) use(f, k, decimal(tok.text));
        continue;
      }
      if (tok.kind != TOK_IDENT) continue;
      if (is(f, k + 1, "(")) {
        if (!after_member) returns_.insert(tok.text);
        continue;
      }
      if (is(f, k + 1, "[")) {
        if (!after_member) arrays_.insert(tok.text);
        continue;
      }
      if (after_member) {
        fields_.insert(tok.text);
        continue;
      }
      if (is(f, k + 1, ".") || is(f, k + 1, "->") || is(f, k + 1, "::")) continue;
      bool param = false;
      if (fn != nullptr)
        for (size_t p = 0; p < fn->params.size(); p++)
          if (fn->params[p] == tok.text) {
            slots_.insert({fn->name, p});
            param = true;
          }
      if (param) continue;
      auto c = constants_.find(tok.text);
      if (c != constants_.end()) {
        for (int v : c->second) use(f, k, v);
        continue;
      }
      if (fn != nullptr) locals_.insert({fn->name, tok.text});
    }
  }

  // The end of the expression that starts at b: the first ';' or ',' outside
  // brackets (or a closing bracket).
  size_t expr_end(size_t f, size_t b) const {
    for (size_t k = b; k < toks(f).size(); k++) {
      const std::string &s = toks(f)[k].text;
      if (s == "(" || s == "[" || s == "{") {
        k = close(f, k);
        continue;
      }
      if (s == ";" || s == "," || s == ")" || s == "]" || s == "}") return k;
    }
    return toks(f).size();
  }

  void pass(size_t f) {
    const std::vector<Tok> &t = toks(f);
    for (size_t i = 0; i < t.size(); i++) {
      const Func *fn = contexts_[f][i];
      if (t[i].text == "LangText" && is(f, i + 1, "[")) {
        expr(f, i + 2, close(f, i + 1), fn);
        continue;
      }
      if (t[i].kind != TOK_IDENT) continue;
      // A call with text arguments (not the function's own definition).
      if (is(f, i + 1, "(")) {
        if (definitions_.count({f, i})) continue;
        size_t c = close(f, i + 1);
        auto args = split(f, i + 2, c);
        for (size_t a = 0; a < args.size(); a++)
          if (slots_.count({t[i].text, a})) expr(f, args[a].first, args[a].second, fn);
        continue;
      }
      bool member = i > 0 && (t[i - 1].text == "." || t[i - 1].text == "->");
      // field = text, or a local text variable = text.
      if (is(f, i + 1, "=")) {
        bool text = member ? fields_.count(t[i].text) != 0
                           : fn != nullptr && locals_.count({fn->name, t[i].text}) != 0;
        if (text) expr(f, i + 2, expr_end(f, i + 2), fn);
        continue;
      }
      // return of a function whose result is a text.
      if (t[i].text == "return" && fn != nullptr && returns_.count(fn->name)) {
        expr(f, i + 1, expr_end(f, i + 1), fn);
        continue;
      }
      // A table: NAME[...] = { ... } whose elements are texts, or an array of
      // records with a text field.
      if (!member && is(f, i + 1, "[")) {
        size_t k = close(f, i + 1) + 1;
        if (!is(f, k, "=") || !is(f, k + 1, "{")) continue;
        size_t e = close(f, k + 1);
        if (arrays_.count(t[i].text))
          for (auto el : split(f, k + 2, e))
            if (!is(f, el.first, "{")) expr(f, el.first, el.second, fn);
        const Struct *s = nullptr;
        for (size_t q = i; q-- > 0 && q + 4 > i;)
          for (const Struct &st : structs_)
            if (t[q].text == st.name) s = &st;
        if (s == nullptr) continue;
        for (auto el : split(f, k + 2, e)) {
          if (!is(f, el.first, "{")) continue;
          auto inner = split(f, el.first + 1, close(f, el.first));
          for (size_t fi = 0; fi < s->fields.size() && fi < inner.size(); fi++)
            if (fields_.count(s->fields[fi])) expr(f, inner[fi].first, inner[fi].second, fn);
        }
      }
    }
  }

  std::vector<File> files_;
  std::vector<Func> funcs_;
  std::vector<Struct> structs_;
  std::vector<std::vector<const Func *>> contexts_;
  std::set<std::pair<size_t, size_t>> definitions_;  // (file, token) of each function definition's name
  std::map<std::string, std::set<int>> constants_;
  std::set<std::pair<std::string, size_t>> slots_;  // (function, parameter) holding a text
  std::set<std::string> fields_;                    // record fields holding a text
  std::set<std::string> returns_;                   // functions whose result is used as a text
  std::set<std::string> arrays_;                    // tables whose elements are texts
  std::set<std::pair<std::string, std::string>> locals_;
  std::map<int, std::string> used_;
};

// ---- Sources and the language file -----------------------------------------------

std::string source_root() { return std::string(VIGENT_DIST_DIR) + "/.."; }

std::string read(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every .cpp and .h below dir (relative to the source root), sorted.
void collect(const std::string &dir, std::vector<File> &out) {
  DIR *d = opendir((source_root() + "/" + dir).c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (dirent *e = readdir(d)) names.push_back(e->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string &name : names) {
    if (name[0] == '.') continue;
    std::string rel = dir + "/" + name;
    struct stat st;
    if (stat((source_root() + "/" + rel).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      collect(rel, out);
    } else if (name.size() > 4 && (name.substr(name.size() - 4) == ".cpp" || name.substr(name.size() - 2) == ".h")) {
      out.push_back({rel, tokenize(read(source_root() + "/" + rel))});
    }
  }
}

// The texts of one section of the shipped file: number -> text.
std::map<int, std::string> section_texts(const std::string &section) {
  std::istringstream in(read(std::string(VIGENT_DIST_DIR) + "/lang_00.ini"));
  std::map<int, std::string> texts;
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inside) {
      inside = line == section;
      continue;
    }
    if (line.compare(0, 6, "String") != 0) break;
    size_t eq = line.find('=');
    if (eq == std::string::npos) break;
    std::string v = line.substr(eq + 1);
    if (!v.empty() && v[0] == '"') v.erase(0, 1);
    if (!v.empty() && v.back() == '"') v.pop_back();
    texts[atoi(line.c_str() + 6)] = v;
  }
  return texts;
}

// ---- The guard ----------------------------------------------------------------

struct ProgramTexts {
  const char *section;
  std::vector<const char *> dirs;  // the program's own sources
  std::vector<int> must_find;      // texts the scan has to see: proof that it reads this program
};

void PrintTo(const ProgramTexts &p, std::ostream *os) { *os << p.section; }

class ShippedTexts : public ::testing::TestWithParam<ProgramTexts> {};

TEST_P(ShippedTexts, EveryUsedTextHasWording) {
  const ProgramTexts &p = GetParam();
  std::vector<File> files;
  for (const char *d : p.dirs) collect(d, files);
  ASSERT_FALSE(files.empty()) << "no sources under " << source_root();
  std::map<int, std::string> used = TextScan(files).used();
  for (int n : p.must_find) EXPECT_TRUE(used.count(n)) << "the scan misses text " << n;

  std::map<int, std::string> texts = section_texts(p.section);
  ASSERT_FALSE(texts.empty()) << p.section << " is not in dist/lang_00.ini";
  std::ostringstream missing;
  int count = 0;
  for (const auto &u : used) {
    char preset[16];
    snprintf(preset, sizeof preset, "Text %03d", u.first);
    auto t = texts.find(u.first);
    if (t != texts.end() && !t->second.empty() && t->second != preset) continue;
    missing << "\n  " << u.first << " (used at " << u.second << ")";
    count++;
  }
  EXPECT_EQ(count, 0) << p.section << ": " << count << " used texts without wording:" << missing.str();
}

const ProgramTexts PROGRAMS[] = {
    {"[VigentConf]", {"confconsole"}, {0, 16, 79, 106, 249, 316, 317, 332, 333}},
    {"[VigentPanel]", {"statusconsole"}, {393, 448}},
    {"[Vigentd]", {"daemon"}, {1, 5, 12}},
};
INSTANTIATE_TEST_SUITE_P(Sections, ShippedTexts, ::testing::ValuesIn(PROGRAMS), vt::PrintedName());

// ---- The scan on small sources ------------------------------------------------------

struct ScanCase {
  const char *label;
  const char *source;
  std::set<int> texts;
};

void PrintTo(const ScanCase &c, std::ostream *os) { *os << c.label; }

class TextScanCases : public ::testing::TestWithParam<ScanCase> {};

TEST_P(TextScanCases, FindsTheUsedTexts) {
  std::map<int, std::string> used = TextScan({{"x.cpp", tokenize(GetParam().source)}}).used();
  std::set<int> got;
  for (const auto &u : used) got.insert(u.first);
  EXPECT_EQ(got, GetParam().texts);
}

const ScanCase SCAN_CASES[] = {
    {"index_and_comments",
     "// LangText[7]\n void f() { printf(\"%s [9]\", LangText[12]); /* LangText[8] */ }", {12}},
    {"named_constant", "enum { WIDTH = 30, LANG_GONE = 44 };\n void f() { puts(LangText[LANG_GONE]); }", {44}},
    {"helper_and_parameter",
     "const char *lang(int n) { return LangText[n] ? LangText[n] : \"\"; }\n"
     "void message(int text, int row) { printf(\"%s\", lang(text)); }\n"
     "void g() { message(246, 3); lang(5); }",
     {246, 5}},
    {"ternary_condition_is_no_text",
     "const char *lang(int n) { return LangText[n]; }\n"
     "void f(int n) { lang(n <= 22 ? 78 + n : (n == 23 ? 303 : 304)); }\n"
     "void g() { f(5); }",
     {303, 304}},
    {"record_field_and_default",
     "struct Row { int row = 0; int label = -1; int yes = 316; };\n"
     "Row item(int row, int label) { Row r; r.row = row; r.label = label; return r; }\n"
     "void draw(const Row &r) { puts(LangText[r.label]); puts(LangText[r.yes]); }\n"
     "const Row rows[] = { item(1, 18), item(2, 19) };",
     {18, 19, 316}},
    {"table_of_records",
     "struct Action { int label; int offset; };\n"
     "const Action TABLE[2] = { {106, 4}, {107, 8} };\n"
     "void f(int a) { puts(LangText[TABLE[a].label]); }",
     {106, 107}},
    {"returned_and_local",
     "int action_text(int a) { static const int texts[] = {273, 274}; if (a < 2) return texts[a]; return 278; }\n"
     "void f(bool load, int a) { int text = load ? 165 : 166; puts(LangText[text]); puts(LangText[action_text(a)]); }",
     {165, 166, 273, 274, 278}},
    {"unrelated_numbers", "void f(int row) { gotopos(row, 3, 10); char b[32]; print_line(1); }", {}},
};
INSTANTIATE_TEST_SUITE_P(Idioms, TextScanCases, ::testing::ValuesIn(SCAN_CASES), vt::PrintedName());

}  // namespace
