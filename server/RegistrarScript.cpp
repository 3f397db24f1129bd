/*
 * Turns registrar script text into a Script tree by recursive descent. Next reads one token ahead
 * into _token; the parse methods look at it, consume it and leave the first token after their own
 * construct for the caller. %NAME% replacement happens inside Next, on words and quoted texts, so
 * the grammar sees the finished text. The first fault writes the error text and the callers then
 * return failure at once, so nothing overwrites it and no partial Script gets out.
 */
#include "server/RegistrarScript.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace registrar {
namespace {

constexpr char kQuote = '\'';
constexpr char kPercent = '%';
constexpr char kOpen = '{';
constexpr char kClose = '}';
constexpr char kAssign = '=';
constexpr const char* kValueKeyword = "val";
constexpr const char* kStringType = "s";
constexpr const char* kDwordType = "d";
// Nesting deeper than any real script: keeps a hostile script from
// exhausting the stack.
constexpr int kMaxDepth = 32;

struct RootName {
  const char* name;
  Root root;
};
// Both spellings give the same Root; matching is case-sensitive.
constexpr RootName kRoots[] = {
    {"HKCR", Root::ClassesRoot},         {"HKEY_CLASSES_ROOT", Root::ClassesRoot},
    {"HKCU", Root::CurrentUser},         {"HKEY_CURRENT_USER", Root::CurrentUser},
    {"HKLM", Root::LocalMachine},        {"HKEY_LOCAL_MACHINE", Root::LocalMachine},
    {"HKU", Root::Users},                {"HKEY_USERS", Root::Users},
    {"HKCC", Root::CurrentConfig},       {"HKEY_CURRENT_CONFIG", Root::CurrentConfig},
};

struct ModeName {
  const char* name;
  KeyMode mode;
};
constexpr ModeName kModes[] = {
    {"NoRemove", KeyMode::NoRemove},
    {"ForceRemove", KeyMode::ForceRemove},
    {"Delete", KeyMode::Delete},
};

// text holds the content after quotes and replacements are resolved, and stays empty for
// punctuation and at the end. offset is the byte where the token starts and goes into error texts.
struct Token {
  enum class Kind { End, Word, Quoted, Open, Close, Assign };
  Kind kind = Kind::End;
  std::string text;
  std::size_t offset = 0;
};

// The cast keeps bytes of 0x80 and above from reaching isspace as negative values, which it does
// not accept.
bool IsSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

class Parser {
 public:
  Parser(std::string_view text, const Replacements& replacements, std::string* error)
      : _text(text), _replacements(replacements), _error(error) {}

  std::optional<Script> Run() {
    Script script;
    if (!Next()) return std::nullopt;
    while (_token.kind != Token::Kind::End) {
      RootKeys root;
      if (!ParseRoot(&root.root)) return std::nullopt;
      if (!Expect(Token::Kind::Open, "'{' after the root key")) return std::nullopt;
      while (_token.kind != Token::Kind::Close) {
        if (_token.kind == Token::Kind::End) return Fail("'}' closing the root key");
        Key key;
        if (!ParseKey(&key, 1)) return std::nullopt;
        root.keys.push_back(std::move(key));
      }
      if (!Next()) return std::nullopt;
      script.roots.push_back(std::move(root));
    }
    return script;
  }

 private:
  std::nullopt_t Fail(const std::string& expected) {
    if (_error) *_error = "expected " + expected + " at offset " + std::to_string(_token.offset);
    return std::nullopt;
  }

  bool FailAt(const std::string& what, std::size_t offset) {
    if (_error) *_error = what + " at offset " + std::to_string(offset);
    return false;
  }

  bool Expect(Token::Kind kind, const char* what) {
    if (_token.kind != kind) {
      Fail(what);
      return false;
    }
    return Next();
  }

  bool IsName() const { return _token.kind == Token::Kind::Word || _token.kind == Token::Kind::Quoted; }

  // Reads the next token into _token; false on a lexical fault.
  bool Next() {
    while (_pos < _text.size() && IsSpace(_text[_pos])) ++_pos;
    _token = Token();
    _token.offset = _pos;
    // A fresh token is of kind End, which is what the caller gets when only blanks were left.
    if (_pos >= _text.size()) return true;
    char c = _text[_pos];
    std::string raw;
    if (c == kQuote) {
      _token.kind = Token::Kind::Quoted;
      ++_pos;
      for (;;) {
        if (_pos >= _text.size()) return FailAt("unterminated text", _token.offset);
        if (_text[_pos] == kQuote) {
          // A doubled quote is one quote in the text: 'it''s' gives it's.
          if (_pos + 1 < _text.size() && _text[_pos + 1] == kQuote) {
            raw += kQuote;
            _pos += 2;
            continue;
          }
          ++_pos;
          break;
        }
        raw += _text[_pos++];
      }
    } else {
      // Words run to the next blank, so a bare {GUID} is a name; a lone
      // brace or '=' is punctuation.
      while (_pos < _text.size() && !IsSpace(_text[_pos])) raw += _text[_pos++];
      // Only a word of exactly one character is punctuation: { opens a body, while {x} or a=b is a
      // name. It returns before Replace, so a replacement that yields a brace is still a word.
      if (raw.size() == 1 && (raw[0] == kOpen || raw[0] == kClose || raw[0] == kAssign)) {
        _token.kind = raw[0] == kOpen ? Token::Kind::Open : raw[0] == kClose ? Token::Kind::Close : Token::Kind::Assign;
        return true;
      }
      _token.kind = Token::Kind::Word;
    }
    return Replace(raw, &_token.text);
  }

  // Copies raw with each %NAME% exchanged for its value; a%%b gives a%b. Inserted values are not
  // scanned again, so a percent sign inside a module path is kept as it is.
  bool Replace(const std::string& raw, std::string* out) {
    out->clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] != kPercent) {
        *out += raw[i];
        continue;
      }
      std::size_t end = raw.find(kPercent, i + 1);
      if (end == std::string::npos) return FailAt("unterminated %NAME%", _token.offset);
      std::string name = raw.substr(i + 1, end - i - 1);
      if (name.empty()) {
        *out += kPercent;
      } else {
        auto it = _replacements.find(name);
        if (it == _replacements.end()) return FailAt("unknown replacement %" + name + "%", _token.offset);
        *out += it->second;
      }
      i = end;
    }
    return true;
  }

  bool ParseRoot(Root* root) {
    if (_token.kind == Token::Kind::Word) {
      for (const RootName& r : kRoots) {
        if (_token.text == r.name) {
          *root = r.root;
          return Next();
        }
      }
    }
    Fail("a root key");
    return false;
  }

  bool ParseValue(Value* value) {
    if (_token.kind != Token::Kind::Word) {
      Fail("a value type (s or d)");
      return false;
    }
    std::string type = _token.text;
    if (!Next()) return false;
    if (!IsName()) {
      Fail("a value");
      return false;
    }
    if (type == kStringType) {
      value->type = Value::Type::String;
      value->text = _token.text;
    } else if (type == kDwordType) {
      value->type = Value::Type::Dword;
      const char* begin = _token.text.c_str();
      char* end = nullptr;
      errno = 0;
      // Base 0 lets the script write hexadecimal and octal too: 0x10 is 16 and 010 is 8.
      unsigned long long number = std::strtoull(begin, &end, 0);
      // strtoull accepts a minus sign and wraps the value, and it turns an empty text into 0, so
      // both are refused here. The test on *end catches trailing characters, as in 12x.
      bool digitsOnly = !_token.text.empty() && _token.text[0] != '-' && *end == '\0';
      if (!digitsOnly || errno == ERANGE || number > UINT32_MAX) {
        Fail("a 32-bit number");
        return false;
      }
      value->number = static_cast<uint32_t>(number);
    } else {
      Fail("a value type (s or d)");
      return false;
    }
    return Next();
  }

  bool ParseKey(Key* key, int depth) {
    // Keys directly under a root have depth 1, so 32 levels pass and the 33rd is refused.
    if (depth > kMaxDepth) return FailAt("keys nested too deeply", _token.offset);
    // Only a bare word is a mode, so a key really named Delete has to be written in quotes.
    if (_token.kind == Token::Kind::Word) {
      for (const ModeName& m : kModes) {
        if (_token.text == m.name) {
          key->mode = m.mode;
          if (!Next()) return false;
          break;
        }
      }
    }
    if (!IsName()) {
      Fail("a key name");
      return false;
    }
    // An empty name would stand for the parent key itself, which removal
    // would then take with it.
    if (_token.text.empty()) return FailAt("empty key name", _token.offset);
    key->name = _token.text;
    if (!Next()) return false;
    if (_token.kind == Token::Kind::Assign) {
      if (!Next()) return false;
      Value value;
      if (!ParseValue(&value)) return false;
      key->defaultValue = std::move(value);
    }
    // No body: the current token already belongs to whatever follows this key.
    if (_token.kind != Token::Kind::Open) return true;
    if (!Next()) return false;
    while (_token.kind != Token::Kind::Close) {
      if (_token.kind == Token::Kind::End) {
        Fail("'}' closing key " + key->name);
        return false;
      }
      // A bare val starts a named value; a quoted 'val' is a subkey of that name.
      if (_token.kind == Token::Kind::Word && _token.text == kValueKeyword) {
        if (!Next()) return false;
        if (!IsName()) {
          Fail("a value name");
          return false;
        }
        std::string name = _token.text;
        if (!Next()) return false;
        if (!Expect(Token::Kind::Assign, "'=' after the value name")) return false;
        Value value;
        if (!ParseValue(&value)) return false;
        key->values.emplace_back(std::move(name), std::move(value));
        continue;
      }
      Key subkey;
      if (!ParseKey(&subkey, depth + 1)) return false;
      key->subkeys.push_back(std::move(subkey));
    }
    return Next();
  }

  // The text behind this view and the map below belong to the caller and must outlive the parser,
  // which Parse keeps to a single call.
  std::string_view _text;
  const Replacements& _replacements;
  std::string* _error;
  std::size_t _pos = 0;
  Token _token;
};

}  // namespace

std::optional<Script> Parse(std::string_view text, const Replacements& replacements, std::string* error) {
  return Parser(text, replacements, error).Run();
}

}  // namespace registrar
