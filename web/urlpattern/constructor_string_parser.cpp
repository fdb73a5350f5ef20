// The constructor string parser: "https://example.com/:path*" into component patterns.
#include "web/urlpattern/internal.h"

namespace web::urlpattern_detail {

namespace {

// The states follow the URL's component order; Init means no protocol has been found yet, and
// Authority only decides whether userinfo or the hostname comes next.
enum class State {
  Init,
  Protocol,
  Authority,
  Username,
  Password,
  Hostname,
  Port,
  Pathname,
  Search,
  Hash,
  Done
};

// https://urlpattern.spec.whatwg.org/#constructor-string-parser
class ConstructorStringParser {
 public:
  // Token indexes refer to positions in these code points, which make_component_string slices.
  explicit ConstructorStringParser(std::u32string input) : input_(std::move(input)) {}

  // https://urlpattern.spec.whatwg.org/#parse-a-constructor-string
  Result<UrlPatternInit> run() {
    // Lenient tokenizing turns bad characters into InvalidChar tokens, which still count as plain
    // characters.
    auto tokens = tokenize(input_, TokenizePolicy::Lenient);
    if (!tokens.ok()) return tokens.error();
    tokens_ = std::move(tokens.value());
    // Each step advances by token_increment_; change_state and rewind set it to 0 so the index
    // they chose is used as is.
    while (token_index_ < tokens_.size()) {
      token_increment_ = 1;
      // Reaching the end in Init means no protocol was found: the parser rewinds to the start and
      // re-reads everything as a hash ("#x"), a search ("?x") or else a pathname.
      if (tokens_[token_index_].type == TokenType::End) {
        if (state_ == State::Init) {
          rewind();
          if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else {
            change_state(State::Pathname, 0);
          }
          token_index_ += token_increment_;
          continue;
        }
        // No "@" was seen before the end, so the authority is re-read as a hostname.
        if (state_ == State::Authority) {
          rewind_and_set_state(State::Hostname);
          token_index_ += token_increment_;
          continue;
        }
        // In any other state the last component is flushed by moving to Done.
        change_state(State::Done, 0);
        break;
      }
      // Inside "{...}" tokens are skipped, so a ":" or "/" in a group never changes state; the
      // closing token still falls through to the switch.
      if (is_group_open()) {
        ++group_depth_;
        token_index_ += token_increment_;
        continue;
      }
      if (group_depth_ > 0) {
        if (is_group_close()) {
          --group_depth_;
        } else {
          token_index_ += token_increment_;
          continue;
        }
      }
      switch (state_) {
        case State::Init:
          // A ":" marks what came before as the protocol, so the parser rewinds and re-reads it in
          // the Protocol state.
          if (is_protocol_suffix()) rewind_and_set_state(State::Protocol);
          break;
        case State::Protocol:
          if (is_protocol_suffix()) {
            // A protocol pattern that does not compile makes the whole string an error.
            if (auto r = compute_protocol_matches_special_scheme(); !r.ok()) return r.error();
            State next_state = State::Pathname;
            std::size_t skip = 1;
            // "://" skips the colon and both slashes into the authority; a special scheme without
            // slashes, e.g. "https:example.com", still goes there; otherwise the pathname follows
            // after skipping only the colon, as in "data:text".
            if (next_is_authority_slashes()) {
              next_state = State::Authority;
              skip = 3;
            } else if (protocol_matches_special_scheme_) {
              next_state = State::Authority;
            }
            change_state(next_state, skip);
          }
          break;
        case State::Authority:
          // The authority is scanned ahead for "@"; finding it re-reads from the start as
          // username, while a path, search or hash start first re-reads it as a hostname.
          if (is_identity_terminator()) {
            rewind_and_set_state(State::Username);
          } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
            rewind_and_set_state(State::Hostname);
          }
          break;
        case State::Username:
          if (is_password_prefix()) {
            change_state(State::Password, 1);
          } else if (is_identity_terminator()) {
            change_state(State::Hostname, 1);
          }
          break;
        case State::Password:
          if (is_identity_terminator()) change_state(State::Hostname, 1);
          break;
        case State::Hostname:
          // Brackets are counted so that colons inside an IPv6 literal are not port prefixes; in
          // "[::1]:8080" only the colon after "]" starts the port.
          if (is_ipv6_open()) {
            ++ipv6_bracket_depth_;
          } else if (is_ipv6_close()) {
            --ipv6_bracket_depth_;
          } else if (is_port_prefix() && ipv6_bracket_depth_ == 0) {
            change_state(State::Port, 1);
          } else if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Port:
          if (is_pathname_start()) {
            change_state(State::Pathname, 0);
          } else if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Pathname:
          if (is_search_prefix()) {
            change_state(State::Search, 1);
          } else if (is_hash_prefix()) {
            change_state(State::Hash, 1);
          }
          break;
        case State::Search:
          if (is_hash_prefix()) change_state(State::Hash, 1);
          break;
        case State::Hash:
        case State::Done:
          break;
      }
      token_index_ += token_increment_;
    }
    // A hostname without a port gets an empty port rather than an absent one, which would later
    // become "*".
    if (result_.hostname && !result_.port) result_.port = "";
    return std::move(result_);
  }

 private:
  // Init, Authority and Done own no member and give nullptr; change_state never writes through it
  // for those states.
  std::optional<std::string>* field(State state) {
    switch (state) {
      case State::Protocol:
        return &result_.protocol;
      case State::Username:
        return &result_.username;
      case State::Password:
        return &result_.password;
      case State::Hostname:
        return &result_.hostname;
      case State::Port:
        return &result_.port;
      case State::Pathname:
        return &result_.pathname;
      case State::Search:
        return &result_.search;
      case State::Hash:
        return &result_.hash;
      default:
        return nullptr;
    }
  }

  // https://urlpattern.spec.whatwg.org/#change-state
  void change_state(State new_state, std::size_t skip) {
    // The text from the component's first token up to the current token is stored in the member of
    // the state being left.
    if (state_ != State::Init && state_ != State::Authority && state_ != State::Done) {
      *field(state_) = make_component_string();
    }
    if (state_ != State::Init && new_state != State::Done) {
      const bool before_hostname = state_ == State::Protocol || state_ == State::Authority ||
                                   state_ == State::Username || state_ == State::Password;
      const bool up_to_port = before_hostname || state_ == State::Hostname || state_ == State::Port;
      if (before_hostname &&
          (new_state == State::Port || new_state == State::Pathname || new_state == State::Search ||
           new_state == State::Hash) &&
          !result_.hostname) {
        result_.hostname = "";
      }
      if (up_to_port && (new_state == State::Search || new_state == State::Hash) &&
          !result_.pathname) {
        result_.pathname = protocol_matches_special_scheme_ ? "/" : "";
      }
      if ((up_to_port || state_ == State::Pathname) && new_state == State::Hash &&
          !result_.search) {
        result_.search = "";
      }
    }
    // skip steps over delimiter tokens such as ":" or "#", so the new component starts after them.
    state_ = new_state;
    token_index_ += skip;
    component_start_ = token_index_;
    token_increment_ = 0;
  }

  // https://urlpattern.spec.whatwg.org/#rewind
  void rewind() {
    // Only the token position is reset; the state and any components already stored stay.
    token_index_ = component_start_;
    token_increment_ = 0;
  }
  // https://urlpattern.spec.whatwg.org/#rewind-and-set-state
  void rewind_and_set_state(State state) {
    rewind();
    state_ = state;
  }

  // https://urlpattern.spec.whatwg.org/#get-a-safe-token
  const Token& safe_token(std::size_t index) const {
    // Reads past the end return the last token, so look-ahead such as token_index_ + 2 stays in
    // bounds.
    if (index < tokens_.size()) return tokens_[index];
    return tokens_.back();
  }

  // https://urlpattern.spec.whatwg.org/#is-a-non-special-pattern-char
  bool is_non_special_pattern_char(std::size_t index, std::string_view value) const {
    // Only plain, escaped or invalid characters count; names, regexps, wildcards and groups never
    // act as delimiters.
    const Token& token = safe_token(index);
    if (token.value != value) return false;
    return token.type == TokenType::Char || token.type == TokenType::EscapedChar ||
           token.type == TokenType::InvalidChar;
  }
  // https://urlpattern.spec.whatwg.org/#is-a-protocol-suffix
  bool is_protocol_suffix() const { return is_non_special_pattern_char(token_index_, ":"); }
  // https://urlpattern.spec.whatwg.org/#next-is-authority-slashes
  bool next_is_authority_slashes() const {
    return is_non_special_pattern_char(token_index_ + 1, "/") &&
           is_non_special_pattern_char(token_index_ + 2, "/");
  }
  // https://urlpattern.spec.whatwg.org/#is-an-identity-terminator
  bool is_identity_terminator() const { return is_non_special_pattern_char(token_index_, "@"); }
  // https://urlpattern.spec.whatwg.org/#is-a-password-prefix
  bool is_password_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  // https://urlpattern.spec.whatwg.org/#is-a-port-prefix
  bool is_port_prefix() const { return is_non_special_pattern_char(token_index_, ":"); }
  // https://urlpattern.spec.whatwg.org/#is-a-pathname-start
  bool is_pathname_start() const { return is_non_special_pattern_char(token_index_, "/"); }
  // https://urlpattern.spec.whatwg.org/#is-a-search-prefix
  bool is_search_prefix() const {
    // A "?" token of another kind is also a search prefix at the very start or when it cannot be a
    // modifier: after a name, regexp, group close or "*", as in "/:id?", it makes that part
    // optional instead.
    if (is_non_special_pattern_char(token_index_, "?")) return true;
    if (tokens_[token_index_].value != "?") return false;
    if (token_index_ == 0) return true;
    const Token& previous = safe_token(token_index_ - 1);
    return previous.type != TokenType::Name && previous.type != TokenType::Regexp &&
           previous.type != TokenType::Close && previous.type != TokenType::Asterisk;
  }
  // https://urlpattern.spec.whatwg.org/#is-a-hash-prefix
  bool is_hash_prefix() const { return is_non_special_pattern_char(token_index_, "#"); }
  // https://urlpattern.spec.whatwg.org/#is-a-group-open
  bool is_group_open() const { return tokens_[token_index_].type == TokenType::Open; }
  // https://urlpattern.spec.whatwg.org/#is-a-group-close
  bool is_group_close() const { return tokens_[token_index_].type == TokenType::Close; }
  // https://urlpattern.spec.whatwg.org/#is-an-ipv6-open
  bool is_ipv6_open() const { return is_non_special_pattern_char(token_index_, "["); }
  // https://urlpattern.spec.whatwg.org/#is-an-ipv6-close
  bool is_ipv6_close() const { return is_non_special_pattern_char(token_index_, "]"); }

  // https://urlpattern.spec.whatwg.org/#make-a-component-string
  std::string make_component_string() const {
    // safe_token guards a component_start_ that a skip has moved past the last token.
    const Token& token = tokens_[token_index_];
    const std::size_t start = safe_token(component_start_).index;
    return to_utf8(std::u32string_view(input_).substr(start, token.index - start));
  }

  // https://urlpattern.spec.whatwg.org/#compute-protocol-matches-a-special-scheme-flag
  Result<void> compute_protocol_matches_special_scheme() {
    // The protocol is compiled with default options only to test it against the special schemes;
    // this compiled result is then dropped.
    auto component =
        compile_component(make_component_string(), canonicalize_protocol, kDefaultOptions);
    if (!component.ok()) return component.error();
    if (protocol_component_matches_special_scheme(component.value()))
      protocol_matches_special_scheme_ = true;
    return {};
  }

  std::u32string input_;
  std::vector<Token> tokens_;
  UrlPatternInit result_;
  // component_start_ is the token index where the current component begins, and the point rewind
  // returns to.
  std::size_t component_start_ = 0;
  std::size_t token_index_ = 0;
  std::size_t token_increment_ = 1;
  // group_depth_ counts open "{" groups; while above zero the state does not change.
  std::size_t group_depth_ = 0;
  int ipv6_bracket_depth_ = 0;
  bool protocol_matches_special_scheme_ = false;
  State state_ = State::Init;
};

}  // namespace

}  // namespace web::urlpattern_detail

namespace web {

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
  // Each parser runs once, since run() leaves its state at the end of the tokens.
  return urlpattern_detail::ConstructorStringParser(urlpattern_detail::to_code_points(input)).run();
}

}  // namespace web
