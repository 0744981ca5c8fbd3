// The README against the tree, so that it cannot drift silently: every path
// of the tree it names exists, every code identifier it names is in the
// code (not in a comment or a text of it, nor in this test), every
// environment variable it names is one the code or a script reads, every
// script of scripts/, bench/ and tools/ is named in it, the files it lists
// as written outside the output folder are the ones the code still names,
// every interface text it quotes is one the program shows, every figure it
// gives of the program is the one the code sets, and every benchmark
// script answers --help with its usage and sizes instead of starting its
// run.
#include <gtest/gtest.h>

#include <glob.h>
#include <sys/stat.h>

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "scratch_dir.h"

namespace {

const std::string kRoot = VESK_SOURCE_DIR;

std::string text_of(const std::string &path) {
  const std::vector<unsigned char> bytes = read_file(path);
  return std::string(bytes.begin(), bytes.end());
}

std::string readme() { return text_of(kRoot + "/README.md"); }

std::vector<std::string> words_of(const std::string &text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if (c == ' ' || c == '\n' || c == '\t') {
      if (!word.empty())
        words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// The words of the README's code: its `quoted` spans and its indented
// command lines.
std::vector<std::string> code_words(const std::string &text) {
  std::string code;
  bool quoted = false;
  for (char c : text) {
    if (c == '`')
      quoted = !quoted, code += '\n';
    else if (quoted)
      code += c;
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (text.compare(start, 4, "    ") == 0)
      code += '\n' + text.substr(start, end - start);
    start = end + 1;
  }
  return words_of(code);
}

// The README's `quoted` spans, each whole.
std::vector<std::string> quoted_spans(const std::string &text) {
  std::vector<std::string> spans;
  for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
    const size_t close = text.find('`', open + 1);
    if (close == std::string::npos)
      break;
    spans.push_back(text.substr(open + 1, close - open - 1));
    open = close;
  }
  return spans;
}

bool identifier_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// A word shaped as a name of code: letters, digits, '_' and <placeholders>,
// starting with a letter or '_', with at least one letter, and perhaps a
// call's parentheses at its end, which `*bare` loses.
bool identifier_shaped(const std::string &word, std::string *bare, bool *called) {
  std::string name = word;
  *called = false;
  if (!name.empty() && name.back() == ')') {
    const size_t open = name.find('(');
    if (open == std::string::npos || open == 0)
      return false;
    name.erase(open);
    *called = true;
  }
  if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
    return false;
  bool letter = false;
  for (size_t i = 0; i < name.size(); i++) {
    if (name[i] == '<') {
      const size_t close = name.find('>', i);
      if (close == std::string::npos)
        return false;
      i = close;
    } else if (!identifier_char(name[i])) {
      return false;
    } else if (std::isalpha(static_cast<unsigned char>(name[i]))) {
      letter = true;
    }
  }
  *bare = name;
  return letter;
}

// The code identifiers among the README's quoted spans. A span counts only
// when every word of it is shaped as a name, so that commands, options,
// paths, file names, `$VARIABLES` and texts never count; of its words,
// those that look like code count: with an '_', a capital or a call's
// parentheses. Plain lower-case words (`disk`, `pause`, `sfdisk`) are the
// names of other things.
std::vector<std::string> code_identifiers(const std::string &text) {
  std::vector<std::string> identifiers;
  for (const std::string &span : quoted_spans(text)) {
    std::vector<std::pair<std::string, bool>> words;
    bool all_names = true;
    for (const std::string &word : words_of(span)) {
      std::string bare;
      bool called = false;
      if (!identifier_shaped(word, &bare, &called)) {
        all_names = false;
        break;
      }
      words.emplace_back(bare, called);
    }
    if (!all_names)
      continue;
    for (const auto &[bare, called] : words)
      if (called || std::any_of(bare.begin(), bare.end(), [](char c) {
            return c == '_' || std::isupper(static_cast<unsigned char>(c));
          }))
        identifiers.push_back(bare);
  }
  return identifiers;
}

// How a source writes its comments: C and C++ with // and /* */, scripts
// and build files with #.
enum class source_kind { c_like, hash_comments };

// The C or C++ `text` with its comments, and unless `keep_literals` its
// string and character literals, each turned into a blank.
std::string c_code(const std::string &text, bool keep_literals) {
  std::string code;
  std::string token;  // the identifier or number being read
  size_t i = 0;
  const size_t n = text.size();
  auto skip_to = [&](size_t end) {
    code += ' ';
    i = end;
    token.clear();
  };
  while (i < n) {
    const char c = text[i];
    if (c == '/' && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) {
      const size_t end = text[i + 1] == '/' ? text.find('\n', i) : text.find("*/", i + 2);
      skip_to(end == std::string::npos ? n : text[i + 1] == '/' ? end : end + 2);
      continue;
    }
    // A quote after digits separates them (1'000'000); any other opens a
    // literal, raw ones (R"x(...)x") ending only at their own mark.
    const bool separator = c == '\'' && !token.empty() && std::isdigit(static_cast<unsigned char>(token[0]));
    if ((c == '"' || c == '\'') && !separator) {
      const bool raw = c == '"' && (token == "R" || token == "u8R" || token == "uR" || token == "UR" || token == "LR");
      size_t end = n;
      if (raw) {
        const size_t open = text.find('(', i);
        if (open != std::string::npos) {
          const size_t close = text.find(")" + text.substr(i + 1, open - i - 1) + "\"", open);
          end = close == std::string::npos ? n : close + open - i + 1;
        }
      } else {
        for (size_t j = i + 1; j < n; j++) {
          if (text[j] == '\\') {
            j++;
          } else if (text[j] == c || text[j] == '\n') {
            end = j + 1;
            break;
          }
        }
      }
      if (keep_literals) {
        code.append(text, i, end - i);
        i = end;
        token.clear();
      } else {
        skip_to(end);
      }
      continue;
    }
    if (identifier_char(c) || separator)
      token += c;
    else
      token.clear();
    code += c;
    i++;
  }
  return code;
}

// A script or build file without its comments: a '#' at the start of a
// line or after a blank, outside quotes, starts one (not "$#", "${#x}",
// "'#'"). Quotes are followed within a line only.
std::string hash_code(const std::string &text) {
  std::string code;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    char quote = 0;
    size_t cut = end;
    for (size_t i = start; i < end; i++) {
      const char c = text[i];
      if (quote != 0) {
        if (c == '\\' && quote == '"')
          i++;
        else if (c == quote)
          quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '#' && (i == start || std::string(" \t;(").find(text[i - 1]) != std::string::npos)) {
        cut = i;
        break;
      }
    }
    code.append(text, start, cut - start);
    code += '\n';
    start = end + 1;
  }
  return code;
}

std::string code_of(const std::string &text, source_kind kind, bool keep_literals) {
  return kind == source_kind::c_like ? c_code(text, keep_literals) : hash_code(text);
}

std::set<std::string> tokens_of(const std::string &code) {
  std::set<std::string> tokens;
  std::string token;
  for (char c : code + " ") {
    if (identifier_char(c)) {
      token += c;
    } else if (!token.empty()) {
      tokens.insert(token);
      token.clear();
    }
  }
  return tokens;
}

bool name_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

// The name at `at` ([A-Za-z_][A-Za-z0-9_]*); empty when none starts there.
std::string name_at(const std::string &text, size_t at) {
  if (at >= text.size() || !name_start(text[at]))
    return "";
  size_t end = at;
  while (end < text.size() && identifier_char(text[end]))
    end++;
  return text.substr(at, end - at);
}

// The environment variables a source reads: named as the literal argument
// of getenv, secure_getenv, qgetenv or qEnvironmentVariable... in any
// source; as $NAME, ${NAME...} or $ENV{NAME} in a script or build file.
std::set<std::string> variables_read(const std::string &code, source_kind kind) {
  std::set<std::string> names;
  for (const char *reader : {"getenv", "qEnvironmentVariable"}) {
    for (size_t at = code.find(reader); at != std::string::npos; at = code.find(reader, at + 1)) {
      size_t i = at + strlen(reader);
      while (i < code.size() && identifier_char(code[i]))
        i++;
      while (i < code.size() && (code[i] == ' ' || code[i] == '('))
        i++;
      if (i < code.size() && (code[i] == '"' || code[i] == '\'')) {
        const std::string name = name_at(code, i + 1);
        if (!name.empty() && i + 1 + name.size() < code.size() && code[i + 1 + name.size()] == code[i])
          names.insert(name);
      }
    }
  }
  if (kind == source_kind::hash_comments) {
    for (size_t at = code.find('$'); at != std::string::npos; at = code.find('$', at + 1)) {
      size_t i = at + 1;
      if (code.compare(i, 4, "ENV{") == 0)
        i += 4;
      else if (i < code.size() && code[i] == '{')
        i++;
      const std::string name = name_at(code, i);
      if (!name.empty())
        names.insert(name);
    }
  }
  return names;
}

// The string literals of C or C++ code whose comments are gone, escapes
// undone; literals with only blanks between them are one, as the compiler
// joins them. Character literals are passed over.
std::vector<std::string> string_literals(const std::string &code) {
  std::vector<std::string> texts;
  std::string joined;
  bool open = false;  // `joined` may still be followed by another literal
  size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (c == '\'') {
      size_t j = i + 1;
      while (j < code.size() && code[j] != '\'' && code[j] != '\n')
        j += code[j] == '\\' ? 2 : 1;
      i = j + 1;
      continue;
    }
    if (c != '"') {
      const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
      // An encoding prefix (u8"...") does not part two literals.
      const bool prefix = (c == 'u' || c == '8' || c == 'L' || c == 'U' || c == 'R') && i + 1 < code.size() &&
                          (code[i + 1] == '"' || code[i + 1] == '8' || code[i + 1] == 'R');
      if (!blank && !prefix && open) {
        texts.push_back(joined);
        joined.clear();
        open = false;
      }
      i++;
      continue;
    }
    const bool raw = i > 0 && code[i - 1] == 'R';
    if (raw) {
      const size_t paren = code.find('(', i);
      if (paren == std::string::npos)
        break;
      const std::string end = ")" + code.substr(i + 1, paren - i - 1) + "\"";
      const size_t close = code.find(end, paren);
      if (close == std::string::npos)
        break;
      joined += code.substr(paren + 1, close - paren - 1);
      i = close + end.size();
    } else {
      size_t j = i + 1;
      for (; j < code.size() && code[j] != '"' && code[j] != '\n'; j++) {
        if (code[j] != '\\' || j + 1 >= code.size()) {
          joined += code[j];
          continue;
        }
        const char e = code[++j];
        joined += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      }
      i = j + 1;
    }
    open = true;
  }
  if (open)
    texts.push_back(joined);
  return texts;
}

// One character of a text, or a placeholder: a number the program fills
// in (%1, %d, %llu...), or in the README's words a capital standing alone
// (N, M) for it.
struct text_piece {
  char32_t c;  // 0 for a placeholder
  bool operator==(const text_piece &) const = default;
};

std::u32string utf32(const std::string &text) {
  std::u32string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    const int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n && i + k < text.size(); k++)
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out += c;
    i += n;
  }
  return out;
}

bool cjk(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF00 && c <= 0xFFEF); }
bool ascii_letter(char32_t c) { return c < 0x80 && std::isalpha(static_cast<int>(c)); }

// A program text as pieces: %1...%9 and printf conversions are placeholders.
std::vector<text_piece> program_pieces(const std::string &text) {
  const std::u32string t = utf32(text);
  std::vector<text_piece> pieces;
  for (size_t i = 0; i < t.size(); i++) {
    if (t[i] == U'%' && i + 1 < t.size()) {
      size_t j = i + 1;
      if (t[j] >= U'1' && t[j] <= U'9') {
        pieces.push_back({0});
        i = j;
        continue;
      }
      while (j < t.size() && (t[j] == U'l' || t[j] == U'z' || t[j] == U'h' || t[j] == U'.' || (t[j] >= U'0' && t[j] <= U'9')))
        j++;
      if (j < t.size() && std::u32string(U"duxsc").find(t[j]) != std::u32string::npos) {
        pieces.push_back({0});
        i = j;
        continue;
      }
    }
    pieces.push_back({t[i]});
  }
  return pieces;
}

// A text the README quotes as pieces: a capital between two characters that
// are not Latin letters is a placeholder.
std::vector<text_piece> readme_pieces(const std::u32string &t) {
  std::vector<text_piece> pieces;
  for (size_t i = 0; i < t.size(); i++) {
    const bool alone = t[i] >= U'A' && t[i] <= U'Z' && (i == 0 || !ascii_letter(t[i - 1])) &&
                       (i + 1 == t.size() || !ascii_letter(t[i + 1]));
    pieces.push_back({alone ? char32_t{0} : t[i]});
  }
  return pieces;
}

// Whether `quote` (README pieces) is `text` (program pieces) from `from` on,
// to its end unless `prefix`: a placeholder of the program's stands for a
// placeholder of the README's or for the text it fills in, which may be
// another text of the program's (its characters are put in *filled).
bool pieces_match(const std::vector<text_piece> &quote, size_t q, const std::vector<text_piece> &text, size_t t,
                  bool prefix, std::vector<std::u32string> *filled) {
  while (q < quote.size() && t < text.size() && text[t].c != 0) {
    if (!(quote[q] == text[t]))
      return false;
    q++, t++;
  }
  if (q == quote.size())
    return prefix || t == text.size();
  if (t == text.size())
    return false;
  // A placeholder of the program's.
  if (quote[q].c == 0 && pieces_match(quote, q + 1, text, t + 1, prefix, filled))
    return true;
  for (size_t end = q + 1; end <= quote.size(); end++) {
    if (quote[end - 1].c == 0)
      break;
    if (pieces_match(quote, end, text, t + 1, prefix, filled)) {
      std::u32string in;
      for (size_t k = q; k < end; k++)
        in += quote[k].c;
      filled->push_back(in);
      return true;
    }
  }
  return false;
}

// The program's texts as pieces, made once.
using program_texts = std::vector<std::vector<text_piece>>;
program_texts pieces_of(const std::vector<std::string> &texts) {
  program_texts out;
  for (const std::string &text : texts)
    out.push_back(program_pieces(text));
  return out;
}

// Whether the program shows the README's `quote`: one of its texts is the
// quote, with the README's placeholders where the text has its own; a quote
// starting or ending with "…" is the end or the start of a text. What a
// placeholder of the text stands for in the quote, where it holds Chinese,
// must be a whole text of the program's too: the one it puts there.
bool program_shows(std::u32string q, const program_texts &texts, int depth = 0) {
  bool tail = false, head = false;
  if (!q.empty() && q.front() == U'…')
    tail = true, q.erase(0, 1);
  if (!q.empty() && q.back() == U'…')
    head = true, q.pop_back();
  const std::vector<text_piece> pieces = readme_pieces(q);
  for (const std::vector<text_piece> &program : texts) {
    for (size_t from = 0; from < (tail ? program.size() : 1); from++) {
      if (!pieces.empty() && (from >= program.size() || (program[from].c != 0 && !(program[from] == pieces[0]))))
        continue;
      std::vector<std::u32string> filled;
      if (!pieces_match(pieces, 0, program, from, head, &filled))
        continue;
      if (std::all_of(filled.begin(), filled.end(), [&](const std::u32string &in) {
            return std::none_of(in.begin(), in.end(), cjk) || (depth < 2 && program_shows(in, texts, depth + 1));
          }))
        return true;
    }
  }
  return false;
}

// The README's texts in double quotes that hold Chinese: the interface's.
std::vector<std::string> quoted_interface_texts(const std::string &text) {
  std::vector<std::string> quotes;
  for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open + 1)) {
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos)
      break;
    std::string quote = text.substr(open + 1, close - open - 1);
    open = close;
    // A text wrapped over lines reads as one.
    for (size_t line = quote.find('\n'); line != std::string::npos; line = quote.find('\n', line)) {
      size_t next = line + 1;
      while (next < quote.size() && quote[next] == ' ')
        next++;
      quote.erase(line, next - line);
    }
    const std::u32string wide = utf32(quote);
    if (std::none_of(wide.begin(), wide.end(), cjk))
      continue;
    quotes.push_back(quote);
  }
  return quotes;
}

// The tree's code: its sources, headers, scripts and build files, outside
// the build folders and without this test, which names what it checks.
struct tree_code {
  std::set<std::string> tokens;     // the words of the code, not of its comments or texts
  std::set<std::string> variables;  // the environment variables it reads
  // Those the program itself reads: its sources and scripts, not the tests,
  // benchmarks, fuzz targets and tools, which read the same names to set
  // them for it.
  std::set<std::string> program_variables;
  // The texts of the program's own sources (not of tests, benchmarks, fuzz
  // targets and the tools, but for the painter of the interface's
  // pictures): each string literal, those written one after the other
  // joined as the compiler joins them.
  std::vector<std::string> program_texts;
};

const tree_code &code_of_tree() {
  static const tree_code code = [] {
    namespace fs = std::filesystem;
    tree_code found;
    const std::set<std::string> c_like = {".cpp", ".h"};
    const std::set<std::string> hash_comments = {".sh", ".py", ".cmake"};
    const fs::path self = fs::path(kRoot) / "tests" / "readme" / "readme_test.cpp";
    for (auto it = fs::recursive_directory_iterator(kRoot, fs::directory_options::skip_permission_denied);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory()) {
        if (name.compare(0, 5, "build") == 0 || name[0] == '.')
          it.disable_recursion_pending();
        continue;
      }
      const std::string extension = it->path().extension().string();
      if (!it->is_regular_file() || it->path() == self)
        continue;
      source_kind kind;
      if (c_like.count(extension))
        kind = source_kind::c_like;
      else if (hash_comments.count(extension) || name == "CMakeLists.txt")
        kind = source_kind::hash_comments;
      else
        continue;
      const std::string text = text_of(it->path().string());
      const std::set<std::string> tokens = tokens_of(code_of(text, kind, false));
      found.tokens.insert(tokens.begin(), tokens.end());
      const std::set<std::string> read = variables_read(code_of(text, kind, true), kind);
      found.variables.insert(read.begin(), read.end());
      const fs::path relative = it->path().lexically_relative(kRoot);
      const std::string top = relative.begin()->string();
      if (top != "tests" && top != "bench" && top != "fuzz" && top != "tools")
        found.program_variables.insert(read.begin(), read.end());
      const bool painter = relative.string().compare(0, 14, "tools/artwork/") == 0;
      if (kind == source_kind::c_like && ((top != "tests" && top != "bench" && top != "fuzz" && top != "tools") || painter))
        for (std::string &literal : string_literals(code_of(text, kind, true)))
          found.program_texts.push_back(std::move(literal));
    }
    return found;
  }();
  return code;
}

// The environment variables the README names: the variable a quoted span
// starts with (`$HOME`, `$XDG_RUNTIME_DIR/...`), and those its command
// lines set before their command (`VESK_DISKS=... bash ...`). The other
// variables of its command lines ($DISPLAY, $PWD...) are the user's shell's.
std::vector<std::string> readme_variables(const std::string &text) {
  std::vector<std::string> names;
  for (const std::string &span : quoted_spans(text)) {
    if (span.empty() || span[0] != '$')
      continue;
    const std::string name = name_at(span, span.compare(0, 2, "${") == 0 ? 2 : 1);
    if (!name.empty())
      names.push_back(name);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
      end = text.size();
    if (text.compare(start, 4, "    ") == 0) {
      for (const std::string &word : words_of(text.substr(start, end - start))) {
        const std::string name = name_at(word, 0);
        if (name.empty() || word.size() == name.size() || word[name.size()] != '=')
          break;
        names.push_back(name);
      }
    }
    start = end + 1;
  }
  return names;
}

// Whether the code holds `name`: as it stands, or with its placeholders
// (<key>, a name in capitals such as NAME within lower-case words, a prefix
// ending in '_') standing for any letters.
bool code_holds(const std::string &name, const std::set<std::string> &tokens) {
  if (tokens.count(name))
    return true;
  std::string pattern;
  const bool lower =
      std::any_of(name.begin(), name.end(), [](char c) { return std::islower(static_cast<unsigned char>(c)); });
  for (size_t i = 0; i < name.size();) {
    size_t j = i;
    while (j < name.size() && std::isupper(static_cast<unsigned char>(name[j])))
      j++;
    if (name[i] == '<') {
      pattern += '*';
      i = name.find('>', i) + 1;
    } else if (lower && j - i >= 3 && (j == name.size() || name[j] == '_')) {
      pattern += '*';
      i = j;
    } else {
      pattern += name[i++];
    }
  }
  if (!pattern.empty() && pattern.back() == '_')
    pattern += '*';
  if (pattern == name)
    return false;
  return std::any_of(tokens.begin(), tokens.end(),
                     [&](const std::string &token) { return fnmatch(pattern.c_str(), token.c_str(), 0) == 0; });
}

bool is_directory(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A word that names a place in the tree: its first folder is one of the
// tree's own (build folders are not; system paths start with '/', '~' or a
// variable). Its placeholders (<key>, NAME) become wildcards.
bool tree_pattern(std::string word, std::string *pattern) {
  while (!word.empty() && std::string(".,;:)").find(word.back()) != std::string::npos)
    word.pop_back();
  const size_t slash = word.find('/');
  if (slash == std::string::npos || slash == 0)
    return false;
  const std::string first = word.substr(0, slash);
  if (first.compare(0, 5, "build") == 0 || !std::all_of(first.begin(), first.end(), [](char c) {
        return std::islower(static_cast<unsigned char>(c)) || c == '_' || c == '.';
      }) || !is_directory(kRoot + "/" + first))
    return false;
  std::string out;
  for (size_t i = 0; i < word.size();) {
    if (word[i] == '<') {
      const size_t close = word.find('>', i);
      out += '*';
      i = close == std::string::npos ? word.size() : close + 1;
    } else if (std::isupper(static_cast<unsigned char>(word[i]))) {
      size_t j = i;
      while (j < word.size() && (std::isupper(static_cast<unsigned char>(word[j])) || word[j] == '_'))
        j++;
      // A placeholder in capitals stands for a name of the tree.
      out += j - i >= 3 ? std::string("*") : word.substr(i, j - i);
      i = j;
    } else {
      out += word[i++];
    }
  }
  *pattern = out;
  return true;
}

size_t matches(const std::string &pattern) {
  glob_t found = {};
  const int result = glob((kRoot + "/" + pattern).c_str(), GLOB_BRACE | GLOB_NOSORT, nullptr, &found);
  const size_t count = result == 0 ? found.gl_pathc : 0;
  globfree(&found);
  return count;
}

std::vector<std::string> tree_files(const std::string &pattern) {
  std::vector<std::string> files;
  glob_t found = {};
  if (glob((kRoot + "/" + pattern).c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; i++)
      files.push_back(std::string(found.gl_pathv[i]).substr(kRoot.size() + 1));
  globfree(&found);
  return files;
}

}  // namespace

TEST(Readme, EveryPathItNamesExists) {
  const std::string text = readme();
  ASSERT_FALSE(text.empty());
  int checked = 0;
  for (const std::string &word : code_words(text)) {
    std::string pattern;
    if (!tree_pattern(word, &pattern))
      continue;
    checked++;
    EXPECT_GT(matches(pattern), 0u) << "the README names " << word << ", which is not in the tree";
  }
  EXPECT_GT(checked, 50);
}

TEST(Readme, CodeIdentifiersAreTheSpansThatNameCode) {
  const std::string text =
      "`kRoutes` `fs_descriptor\n  fs_desc_<key>` `KIND_BUILT(<key>)` `enterPage()` `UP_` `tr()` "
      "`VESK_DISKS` `$HOME` `e2fsck -b BLOCK -B SIZE` `sudo adduser \"$USER\" disk` `carver/kind.cpp` "
      "`gui_state.h` `vesk-tmp` `.E01` `@4096` `0x8950` `'N'` `_` `pause` `--help` `fuse.<driver>`";
  const std::vector<std::string> expected = {"kRoutes", "fs_descriptor", "fs_desc_<key>", "KIND_BUILT",
                                             "enterPage", "UP_",     "tr",            "VESK_DISKS"};
  EXPECT_EQ(code_identifiers(text), expected);
}

// What counts as code: comments never, texts only where they name an
// environment variable read.
TEST(Readme, CodeIsWhatIsNeitherCommentNorText) {
  const struct {
    const char *name;
    source_kind kind;
    const char *text;
    std::set<std::string> tokens, variables;
  } cases[] = {
      {"comments", source_kind::c_like, "int kept; // kLine\n/* kBlock\n */ int after;",
       {"int", "kept", "after"}, {}},
      {"texts", source_kind::c_like, "f(\"kText\", 'k', '\\'', u8\"kU8\"); g(R\"x(kRaw)\" still)x\", kAfterRaw);",
       {"f", "g", "u8", "R", "kAfterRaw"}, {}},
      {"digit_separators", source_kind::c_like, "n = 1'000'000; c = 'x'; kAfter;", {"n", "1", "000", "c", "kAfter"}, {}},
      {"variables_read", source_kind::c_like,
       "getenv(\"VESK_A\"); secure_getenv( \"VESK_B\"); qEnvironmentVariable(\"VESK_C\");\n"
       "qEnvironmentVariableIsSet(\"VESK_D\"); // getenv(\"VESK_COMMENT\")\ngetenv(name); setenv(\"VESK_SET\", \"\", 1);",
       {"getenv", "secure_getenv", "qEnvironmentVariable", "qEnvironmentVariableIsSet", "name", "setenv", "1"},
       {"VESK_A", "VESK_B", "VESK_C", "VESK_D"}},
      {"script", source_kind::hash_comments,
       "# kComment $VESK_COMMENT\nwait=${VESK_WAIT:-600} # kTail\necho \"$#\" \"#kQuoted\" ${#list} \"$HOME\"/x",
       {"wait", "VESK_WAIT", "600", "echo", "kQuoted", "list", "HOME", "x"},
       {"VESK_WAIT", "HOME"}},
      {"build_file", source_kind::hash_comments, "set(x $ENV{DESTDIR}) #[[ kNot ]]", {"set", "x", "ENV", "DESTDIR"},
       {"DESTDIR"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tokens_of(code_of(c.text, c.kind, false)), c.tokens);
    EXPECT_EQ(variables_read(code_of(c.text, c.kind, true), c.kind), c.variables);
  }
}

// The README quotes the interface's texts as the user sees them: with N or
// M for a number the program fills in, "…" for the part of a text left
// out, and a text put into another as it shows there.
TEST(Readme, QuotedTextsAreMatchedAsTheProgramWritesThem) {
  const program_texts texts = pieces_of({"扫描完成，共找到%1个文件。", "磁盘读取错误：开头部分有%1个扇区无法读取",
                                          "写入分区表失败！%1", "无法打开磁盘：%1。磁盘没有改动。",
                                          "磁盘是只读的", "最多只能打开16个磁盘", "共%llu个扇区"});
  const struct {
    const char *quote;
    bool shown;
  } cases[] = {
      {"扫描完成，共找到N个文件。", true},
      {"扫描完成，共找到5个文件。", true},
      {"扫描完成，共找到N个文件", false},
      {"…共找到N个文件。", true},
      {"扫描完成，…", true},
      {"磁盘读取错误：开头部分有N个扇区无法读取", true},
      {"写入分区表失败！无法打开磁盘：磁盘是只读的。磁盘没有改动。", true},
      {"写入分区表失败！无法打开磁盘：磁盘是可写的。磁盘没有改动。", false},
      {"写入分区表失败！无法打开磁盘：磁盘是只读的。", false},
      {"最多只能打开16个磁盘", true},
      {"最多只能打开17个磁盘", false},
      {"共N个扇区", true},
      {"没有这样的文字", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(program_shows(utf32(c.quote), texts), c.shown) << c.quote;
  EXPECT_EQ(string_literals("f(\"a\" \"b\", u8\"c\"\n  \"d\"); g('\"', \"e\\\"f\"); R\"x(g\"h)x\";"),
            (std::vector<std::string>{"ab", "cd", "e\"f", "g\"h"}));
}

TEST(Readme, EveryQuotedInterfaceTextIsOneTheProgramShows) {
  const program_texts texts = pieces_of(code_of_tree().program_texts);
  const std::vector<std::string> quotes = quoted_interface_texts(readme());
  EXPECT_GE(quotes.size(), 8u);
  for (const std::string &quote : quotes)
    EXPECT_TRUE(program_shows(utf32(quote), texts))
        << "the README quotes \"" << quote << "\", which is not a text of the program";
}

// The README names every reason the completion message of a recovery can
// give for files that failed, as the message words it.
TEST(Readme, QuotesEveryReasonARecoveryCanGive) {
  const std::string source = text_of(kRoot + "/gui/wizards/output_safety.cpp");
  const size_t begin = source.find("reasons[COPY_FAILURE_KINDS] = {");
  ASSERT_NE(begin, std::string::npos) << "the completion message's reasons are no longer listed there";
  const size_t end = source.find("};", begin);
  ASSERT_NE(end, std::string::npos);
  const std::vector<std::string> reasons =
      string_literals(c_code(source.substr(begin, end - begin).substr(source.substr(begin).find('{')), true));
  EXPECT_GE(reasons.size(), 6u);
  // The list of reasons: from its opening words to the text the message
  // opens with when nothing was written.
  const std::string text = readme();
  const std::regex opening("each\\s+reason\\s+counted\\s+apart:");
  std::smatch open;
  ASSERT_TRUE(std::regex_search(text, open, opening)) << "the README's list of reasons is gone";
  const size_t list_begin = static_cast<size_t>(open.position(0));
  const size_t list_end = text.find("文件恢复未完成", list_begin);
  ASSERT_NE(list_end, std::string::npos);
  const std::string list = text.substr(list_begin, list_end - list_begin);
  for (std::string reason : reasons) {
    const size_t placeholder = reason.find("%1");
    if (placeholder != std::string::npos)
      reason.replace(placeholder, 2, "N");
    EXPECT_NE(list.find("\"" + reason + "\""), std::string::npos)
        << "the README's list of reasons does not give \"" << reason << "\"";
  }
}

// A figure the README gives of the program, read from the code that sets
// it: the README's sentence around it (`readme`, the figure as (\d+)) and
// the code's (`code` in `file`, the number it captures turned into the
// figure by `value`). Every sentence that gives a figure has its row.
struct figure {
  const char *what;
  const char *readme;
  const char *file;
  const char *code;
  long long (*value)(long long captured);
};

long long as_set(long long captured) { return captured; }
long long mebibytes(long long bytes) { return bytes >> 20; }
long long kibibytes(long long bytes) { return bytes >> 10; }
// The volumes listed: one per drive letter C: to Z:, the captured 1 added.
long long letters(long long) { return 'Z' - 'C' + 1; }
long long letters_besides_root(long long) { return 'Z' - 'C'; }

const figure kFigures[] = {
    {"file kinds", R"(files of (\d+) kinds)", "carver/carver.h", R"(FILE_KIND_COUNT = (\d+))", as_set},
    {"file kinds of the carver", R"(the carver \((\d+) file kinds)", "carver/carver.h", R"(FILE_KIND_COUNT = (\d+))",
     as_set},
    {"file kinds in the caption", R"(按文件特征找回 (\d+) 种文件)", "carver/carver.h", R"(FILE_KIND_COUNT = (\d+))",
     as_set},
    {"file kinds in the painted caption", R"(按文件特征找回 (\d+) 种文件)", "tools/artwork/artwork.cpp",
     R"(按文件特征找回 (\d+) 种文件)", as_set},
    {"the wait for the package lock", R"(up to `VESK_APT_WAIT` seconds \((\d+)\))", "scripts/install-deps.sh",
     R"(VESK_APT_WAIT:-(\d+))", as_set},
    {"disks opened", R"(At most (\d+) disks are opened)", "engine/disk/win_disk.h", R"(DISKS_OPENED_MAX = (\d+))",
     as_set},
    {"disks opened in the disk list", R"(最多只能打开(\d+)个磁盘)", "engine/disk/win_disk.h",
     R"(DISKS_OPENED_MAX = (\d+))", as_set},
    {"volumes listed", R"(at most (\d+) of them \(the drive letters C: to Z:\))", "platform/drive_map.h",
     R"(VOLUMES_LISTED_MAX = 'Z' - 'C' \+ (1))", letters},
    {"volumes listed besides /", R"(`/` and the first (\d+) others)", "platform/drive_map.h",
     R"(VOLUMES_LISTED_MAX = 'Z' - 'C' \+ (1))", letters_besides_root},
    {"volumes whose mount point a partition shows", R"(when it is one of those (\d+),)", "platform/drive_map.h",
     R"(VOLUMES_LISTED_MAX = 'Z' - 'C' \+ (1))", letters},
    {"volumes listed", R"(at most (\d+) mounted volumes are listed)", "platform/drive_map.h",
     R"(VOLUMES_LISTED_MAX = 'Z' - 'C' \+ (1))", letters},
    {"signature extensions", R"(letters and digits, at most (\d+))", "carver/signature_file.cpp",
     R"(CUSTOM_SIG_MAX_EXTENSION = (\d+))", as_set},
    {"signature file size", R"(A file larger than (\d+) MiB is ignored)", "carver/signature_file.cpp",
     R"(CUSTOM_SIG_MAX_FILE_SIZE = (\d+))", mebibytes},
    {"GPT entries written", R"(A GPT is written with (\d+) entries)", "engine/partition/gpt.h",
     R"(GPT_ENTRY_COUNT = (\d+))", as_set},
    {"NTFS space looked at for an older FAT", R"(when free clusters of its first (\d+) MiB hold a FAT32)",
     "recover/ntfs_unformat.cpp", R"(LOOK_BYTES = (\d+) << 20)", as_set},
    {"bytes the FAT sweep's first pass keeps", R"(keeps the\s+first (\d+) MiB it reads)", "carver/read_area.h",
     R"(HELD_BYTES_CAPACITY = u64\{(\d+)\} << 20)", as_set},
    {"bytes the FAT sweep reads again after a block of entries", R"(lies more than (\d+) KiB past any)",
     "carver/driver.cpp", R"(LOOKUP_SIZE = (\d+))", kibibytes},
};

// Each figure of `figures` (the README's sentence, its figure as (\d+))
// that occurs in `text`, in order.
std::vector<long long> figures_in(const std::string &text, const std::string &figures) {
  std::vector<long long> found;
  // The README wraps its lines anywhere: a blank of the sentence is any.
  const std::regex sentence(std::regex_replace(figures, std::regex(" "), "\\s+"));
  for (auto it = std::sregex_iterator(text.begin(), text.end(), sentence); it != std::sregex_iterator(); ++it)
    found.push_back(std::stoll((*it)[1]));
  return found;
}

TEST(Readme, FiguresAreTheProgramsOwn) {
  const std::string text = readme();
  for (const figure &f : kFigures) {
    SCOPED_TRACE(f.what);
    std::smatch in_code;
    const std::string source = text_of(kRoot + "/" + f.file);
    ASSERT_TRUE(std::regex_search(source, in_code, std::regex(f.code))) << f.file << " no longer sets it";
    const long long value = f.value(std::stoll(in_code[1]));
    const std::vector<long long> found = figures_in(text, f.readme);
    for (long long given : found)
      EXPECT_EQ(given, value) << "the README says " << given << " where " << f.readme << " is meant";
    EXPECT_FALSE(found.empty()) << "the README no longer gives it";
  }
}

// Every figure the README gives of the program is one a row of kFigures
// checks: the sentences that state a count of the program's own (kinds,
// volumes, entries, MiB it reads) are found here by their words, and each
// must be matched by a row. Sentences that state other things (build
// sizes, image sizes, examples) are named as such.
TEST(Readme, EveryFigureItGivesIsChecked) {
  const std::string text = readme();
  // The words that follow a figure the program sets.
  const char *const kFigureWords[] = {R"((\d+) kinds)", R"((\d+) file kinds)", R"((\d+) 种文件)",
                                      R"(at most (\d+))", R"(the first (\d+) others)", R"(one of those (\d+))",
                                      R"(with (\d+) entries)", R"(first (\d+) MiB)", R"((\d+) disks)",
                                      R"(打开(\d+)个磁盘)"};
  for (const char *words : kFigureWords) {
    SCOPED_TRACE(words);
    const std::regex sentence(std::regex_replace(std::string(words), std::regex(" "), "\\s+"));
    for (auto it = std::sregex_iterator(text.begin(), text.end(), sentence); it != std::sregex_iterator(); ++it) {
      const size_t at = static_cast<size_t>(it->position(0));
      bool checked = false;
      for (const figure &f : kFigures) {
        const std::regex row(std::regex_replace(std::string(f.readme), std::regex(" "), "\\s+"));
        for (auto m = std::sregex_iterator(text.begin(), text.end(), row); m != std::sregex_iterator() && !checked;
             ++m)
          checked = static_cast<size_t>(m->position(1)) == at + static_cast<size_t>(it->position(1) - it->position(0));
      }
      EXPECT_TRUE(checked) << "the README gives \"" << it->str(0) << "\", which no figure row checks";
    }
  }
}

// Names the README quotes that are not this code's but another program's,
// each with whose it is.
const std::pair<const char *, const char *> kOthersNames[] = {
    {"meta_bg", "an ext4 feature, as mke2fs and e2fsck name it"},
};
// Variables the README names that the toolkit reads for the application.
const std::pair<const char *, const char *> kToolkitVariables[] = {
    {"XDG_CONFIG_HOME", "where QSettings and the folder dialog keep their files"},
};

TEST(Readme, EveryCodeIdentifierItNamesIsInTheCode) {
  const tree_code &code = code_of_tree();
  ASSERT_GT(code.tokens.size(), 1000u);
  const std::vector<std::string> identifiers = code_identifiers(readme());
  const std::set<std::string> names(identifiers.begin(), identifiers.end());
  for (const auto &[name, whose] : kOthersNames)
    EXPECT_TRUE(names.count(name)) << "the README no longer names " << name << " (" << whose << ")";
  int checked = 0;
  for (const std::string &name : names) {
    if (std::any_of(std::begin(kOthersNames), std::end(kOthersNames),
                    [&](const auto &other) { return name == other.first; }))
      continue;
    checked++;
    // An environment variable's name is a text of the code that reads it.
    EXPECT_TRUE(code_holds(name, code.tokens) || code.variables.count(name))
        << "the README names `" << name << "`, which the code of the tree does not hold";
  }
  EXPECT_GT(checked, 40);
}

TEST(Readme, EveryVariableItNamesIsReadByTheCode) {
  const tree_code &code = code_of_tree();
  const std::vector<std::string> variables = readme_variables(readme());
  const std::set<std::string> names(variables.begin(), variables.end());
  for (const auto &[name, why] : kToolkitVariables)
    EXPECT_TRUE(names.count(name)) << "the README no longer names " << name << " (" << why << ")";
  // Those the README describes as the program's, so that this test keeps
  // finding them; the program itself must read them: a test or a bench
  // setting the same name proves nothing of the program's reader.
  for (const char *expected :
       {"VESK_TEMP_DIR", "XDG_RUNTIME_DIR", "USERPROFILE", "HOMEPATH", "HOME", "VESK_DISKS"}) {
    EXPECT_TRUE(names.count(expected)) << "the README's $" << expected << " is not found as a variable";
    EXPECT_TRUE(code.program_variables.count(expected)) << "the program does not read $" << expected;
  }
  for (const std::string &name : names) {
    if (std::any_of(std::begin(kToolkitVariables), std::end(kToolkitVariables),
                    [&](const auto &variable) { return name == variable.first; }))
      continue;
    EXPECT_TRUE(code.variables.count(name)) << "the README names $" << name << ", which no code of the tree reads";
  }
}

TEST(Readme, NamesEveryScript) {
  const std::string text = readme();
  std::vector<std::string> scripts;
  for (const char *pattern : {"scripts/*.sh", "bench/*.sh", "tools/*/*.sh", ".ci/run"})
    for (const std::string &file : tree_files(pattern))
      scripts.push_back(file);
  EXPECT_GT(scripts.size(), 20u);
  for (const std::string &script : scripts)
    EXPECT_NE(text.find(script), std::string::npos) << "the README does not name " << script;
}

// What the README lists as written outside the output folder, each with
// what in the code makes it. Every entry of the list needs its row here,
// and every row its entry there.
struct written_place {
  const char *readme;  // as the list names it, between backquotes
  std::vector<std::pair<const char *, const char *>> code;  // file, text it holds
};

const written_place kWrittenPlaces[] = {
    {"vesk-tmp", {{"platform/temp_dir.cpp", "std::string leaf = \"vesk-tmp\";"}}},
    {"$XDG_CONFIG_HOME/Vesk软件/Vesk数据恢复软件.conf",
     {{"gui/vesk_startup.cpp", "kOrganisationName[] = \"Vesk软件\""},
      {"gui/vesk_startup.cpp", "kSettingsApplicationName[] = \"Vesk数据恢复软件\""},
      {"app/main.cpp", "setOrganizationName(QString::fromUtf8(kOrganisationName))"},
      {"gui/wizards/vesk_recovery_page.cpp", "QSettings settings"}}},
    // The same file, where the variable is unset.
    {"~/.config/...", {{"gui/wizards/vesk_recovery_page.cpp", "QSettings settings"}}},
    {"$XDG_CONFIG_HOME/QtProject.conf", {{"gui/wizards/vesk_recovery_page.cpp", "QFileDialog::getExistingDirectory"}}},
    {"$XDG_RUNTIME_DIR/Vesk数据恢复.lock",
     {{"gui/vesk_startup.cpp", "kApplicationShortName[] = \"Vesk数据恢复\""},
      {"gui/vesk_startup.cpp", "qEnvironmentVariable(\"XDG_RUNTIME_DIR\")"},
      {"gui/vesk_startup.cpp", "QLatin1String(\".lock\")"}}},
    {"Vesk数据恢复-<uid>.lock",
     {{"gui/vesk_startup.cpp", "QDir::tempPath()"}, {"gui/vesk_startup.cpp", "QString::number(getuid())"}}},
    {"XDG_RUNTIME_DIR", {{"gui/vesk_startup.cpp", "XDG_RUNTIME_DIR"}, {"platform/temp_dir.cpp", "XDG_RUNTIME_DIR"}}},
    // Qt's own, made by the application object when the variable is unset.
    {"runtime-<user>", {{"app/main.cpp", "QApplication app(argc, argv)"}}},
};

TEST(Readme, PlacesWrittenOutsideTheOutputFolderAreTheCodes) {
  const std::string text = readme();
  const std::string opening = "Outside the output folder chosen for a recovery, the application writes\nexactly these:";
  const std::string closing = "Nothing else is written outside the output folder.";
  const size_t begin = text.find(opening);
  ASSERT_NE(begin, std::string::npos) << "the README's list of what is written outside the output folder";
  const size_t end = text.find(closing, begin);
  ASSERT_NE(end, std::string::npos);
  std::set<std::string> listed;
  const std::string list = text.substr(begin + opening.size(), end - begin - opening.size());
  for (size_t open = list.find('`'); open != std::string::npos; open = list.find('`', open + 1)) {
    const size_t close = list.find('`', open + 1);
    ASSERT_NE(close, std::string::npos);
    std::string name = list.substr(open + 1, close - open - 1);
    std::replace(name.begin(), name.end(), '\n', ' ');
    listed.insert(name);
    open = close;
  }
  std::set<std::string> known;
  for (const written_place &place : kWrittenPlaces) {
    known.insert(place.readme);
    EXPECT_TRUE(listed.count(place.readme)) << "the README no longer lists " << place.readme;
    for (const auto &[file, code] : place.code)
      EXPECT_NE(text_of(kRoot + "/" + file).find(code), std::string::npos)
          << place.readme << ": " << file << " no longer holds " << code;
  }
  for (const std::string &name : listed)
    EXPECT_TRUE(known.count(name)) << "the README lists " << name << ", which this test does not check";
}

// Run with --help and -h in an empty folder, with cmake and the compiler
// replaced by stubs that fail: a script that starts its run instead ends at
// its build, never at the benchmark.
TEST(Readme, BenchmarkScriptsAnswerHelpWithoutRunning) {
  ScratchDir scratch;
  ASSERT_TRUE(scratch.ok());
  const std::string stubs = scratch.file("stubs"), work = scratch.file("work");
  ASSERT_EQ(mkdir(stubs.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
  for (const char *tool : {"cmake", "c++", "cc", "ninja"}) {
    const std::string stub = "#!/bin/sh\necho 'no build in this test' >&2\nexit 97\n";
    ASSERT_TRUE(write_file(stubs + "/" + tool, std::vector<unsigned char>(stub.begin(), stub.end())));
    ASSERT_EQ(chmod((stubs + "/" + tool).c_str(), 0755), 0);
  }
  int scripts = 0;
  for (const std::string &script : tree_files("bench/*.sh")) {
    const std::string path = kRoot + "/" + script;
    const std::string first = text_of(path).substr(0, text_of(path).find('\n'));
    if (first.compare(0, 2, "#!") != 0)
      continue;  // sourced by the others, never run
    std::string shell = first.substr(2);
    shell.erase(0, shell.find_first_not_of(' '));
    scripts++;
    const std::string name = script.substr(script.find('/') + 1);
    for (const char *option : {"--help", "-h"}) {
      SCOPED_TRACE(script + " " + option);
      int status = -1;
      const std::string out = pipe_output("cd " + shell_quote(work) + " && PATH=" + shell_quote(stubs) +
                                              ":\"$PATH\" TMPDIR=" + shell_quote(work) + " timeout 60 " + shell +
                                              " " + shell_quote(path) + " " + option + " 2>&1",
                                          &status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(out.find(name + " "), std::string::npos) << "no usage line:\n" << out;
      EXPECT_NE(out.find("Sizes:"), std::string::npos) << "no sizes:\n" << out;
      EXPECT_EQ(pipe_output("ls -A " + shell_quote(work)), "") << "made something";
      run_quiet("rm -rf " + shell_quote(work) + "/* " + shell_quote(work) + "/.[!.]*");
    }
  }
  EXPECT_GE(scripts, 10);
}
