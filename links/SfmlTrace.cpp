#include "links/SfmlTrace.h"

#include <SFML/System/Err.hpp>

#include <mutex>
#include <streambuf>
#include <string>

#include "core/TestClassDlg.h"

namespace {

constexpr const char kPrefix[] = "SFML: ";

// Collects what one thread writes until its line ends, so that lines of
// threads writing at once are not mixed.
class TraceLines final : public std::streambuf {
 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    Put(traits_type::to_char_type(c));
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Put(s[i]);
    return n;
  }

 private:
  static std::string& Pending() {
    thread_local std::string line;
    return line;
  }
  static void Put(char c) {
    std::string& line = Pending();
    line += c;
    if (c != '\n') return;
    gDebugDlg.Trace((kPrefix + line).c_str());
    line.clear();
  }
};

}  // namespace

void RouteSfmlErrorsToTrace() {
  // Made before SFML's stream, so it is destroyed after it.
  static TraceLines lines;
  static std::once_flag once;
  std::call_once(once, [] { sf::err().rdbuf(&lines); });
}
