// modemsim: the Hayes command interpreter and the call states — command
// lines, result codes (verbose or numeric, X levels), S-registers, incoming
// calls with RING and auto-answer (S0), dialling by the number's plan, data
// mode with the "+++" escape (guard time before and after) and hang-up.
// Main thread only.
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "modemsim.h"

namespace modemsim {

namespace {

// The interpreter is driven by bytes from the computer through from_dte(), by far-end events
// through ring(), hangup() and send(), and by the clock through tick(). state_ decides what a byte
// means: call data while online, an abort while dialling, otherwise part of a command line that
// command_byte() collects and execute() runs. Result codes, echo and far-end data all join one
// buffer, out_, which keeps their order until take_output() empties it. Dialling only records an
// outcome and its due time, and tick() delivers it, so ringing, dial results and the escape
// advance only while tick() is called.
long default_ms(DialMode mode) {
  switch (mode) {
    case DialMode::Answer: return 2000;
    case DialMode::Busy: return 1000;
    case DialMode::NoAnswer: return 50000;
    case DialMode::NoCarrier: return 3000;
    case DialMode::NoDialtone: return 0;
  }
  return 0;
}

// Reads the decimal digits at line[i]; none gives 0.
long number_at(const std::string &line, size_t &i) {
  // The index is left on the first character that is not a digit, so the caller can go on parsing
  // from there.
  long v = 0;
  while (i < line.size() && isdigit(static_cast<unsigned char>(line[i]))) v = v * 10 + (line[i++] - '0');
  return v;
}

}  // namespace

bool parse_mode(const std::string &t, DialMode &out) {
  if (t == "answer") out = DialMode::Answer;
  else if (t == "busy") out = DialMode::Busy;
  else if (t == "no-answer") out = DialMode::NoAnswer;
  else if (t == "no-carrier") out = DialMode::NoCarrier;
  else if (t == "no-dialtone") out = DialMode::NoDialtone;
  else return false;
  return true;
}

const char *mode_name(DialMode mode) {
  switch (mode) {
    case DialMode::Answer: return "answer";
    case DialMode::Busy: return "busy";
    case DialMode::NoAnswer: return "no-answer";
    case DialMode::NoCarrier: return "no-carrier";
    case DialMode::NoDialtone: return "no-dialtone";
  }
  return "?";
}

// With number set, "0123:busy:500" gives 0123, Busy and 500 ms; without it the text starts at the
// mode, as in "busy:500".
bool parse_plan(const std::string &text, std::string *number, DialPlan &out) {
  std::vector<std::string> parts;
  size_t at = 0;
  for (;;) {
    size_t colon = text.find(':', at);
    parts.push_back(text.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  size_t k = 0;
  if (number != nullptr) {
    if (parts.size() < 2 || parts[0].empty()) return false;
    *number = parts[k++];
  }
  if (k >= parts.size() || !parse_mode(parts[k++], out.mode)) return false;
  // -1 marks "no time given", for which dialling falls back to default_ms(). Negative times are
  // refused below, so the mark stays unambiguous.
  out.ms = -1;
  if (k < parts.size()) {
    char *end = nullptr;
    out.ms = strtol(parts[k].c_str(), &end, 10);
    if (parts[k].empty() || *end != '\0' || out.ms < 0) return false;
    k++;
  }
  // Leftover parts make the text malformed, as in "busy:500:1".
  return k == parts.size();
}

Hayes::Hayes(const Options &options) : options_(options) { reset(); }

// Restores settings only; the call state and the line being collected are untouched, so ATZ has to
// end a call itself.
void Hayes::reset() {
  echo_ = true;
  verbose_ = true;
  quiet_ = false;
  x_ = 4;
  for (int &r : s_) r = 0;
  s_[2] = '+';
  s_[3] = '\r';
  s_[4] = '\n';
  s_[5] = 8;
  s_[7] = 50;
  // S12 counts the guard time in units of 20 ms: 1000 ms is stored as 50.
  s_[12] = static_cast<int>(options_.guard_ms / 20);
}

std::string Hayes::take_output() {
  std::string o;
  o.swap(out_);
  if (!o.empty()) log_line("reply", shown(o));
  return o;
}

std::string Hayes::state_text() const {
  // The names are indexed by the numeric value of state_, so their order must follow the State
  // enumeration.
  const char *names[] = {"idle", "ringing", "dialing", "online", "online-command"};
  char b[160];
  snprintf(b, sizeof b, "state=%s carrier=%d s0=%d echo=%d verbose=%d x=%d rings=%ld", names[static_cast<int>(state_)],
           carrier() ? 1 : 0, s_[0], echo_ ? 1 : 0, verbose_ ? 1 : 0, x_, rings_);
  return b;
}

// Takes the basic numeric code and applies the Q, V and X settings. With X0 a connection is a
// plain CONNECT or 1, otherwise CONNECT 9600 or 12. A code without a case of its own is reported
// as ERROR, 4.
void Hayes::result(int code) {
  if (quiet_) return;
  const char *text = "ERROR";
  int numeric = code;
  switch (code) {
    case 0: text = "OK"; break;
    case 1:
      text = x_ == 0 ? "CONNECT" : "CONNECT 9600";
      numeric = x_ == 0 ? 1 : 12;
      break;
    case 2: text = "RING"; break;
    case 3: text = "NO CARRIER"; break;
    case 6: text = "NO DIALTONE"; break;
    case 7: text = "BUSY"; break;
    case 8: text = "NO ANSWER"; break;
    default: text = "ERROR"; numeric = 4; break;
  }
  if (verbose_) {
    out_ += "\r\n";
    out_ += text;
    out_ += "\r\n";
  } else {
    out_ += std::to_string(numeric) + "\r";
  }
}

void Hayes::connect(long now) {
  state_ = State::Online;
  // CONNECT is queued before the station is told, so data that send() appends from then on lands
  // behind it.
  result(1);
  station_.connected();
  last_data_ = now;
  pluses_ = 0;
  escape_pending_ = false;
  // ring() clears number_ and a dial sets it, which is how the two directions are told apart here.
  log_line("connect", number_.empty() ? "incoming" : number_);
  log_line("carrier", "1");
}

void Hayes::drop_carrier(const char *why) {
  // Read before state_ changes, so that the log entries appear only if there was a carrier to
  // lose. No result code is sent here: the far end's hang-up adds NO CARRIER, while ATH and ATZ
  // end in OK.
  bool had = carrier();
  state_ = State::Idle;
  rings_ = 0;
  pluses_ = 0;
  escape_pending_ = false;
  if (had) {
    log_line("hangup", why);
    log_line("carrier", "0");
  }
}

bool Hayes::ring(long now) {
  if (state_ != State::Idle) return false;
  state_ = State::Ringing;
  rings_ = 0;
  next_ring_ = now;
  number_.clear();
  // Running the clock at once sends the first RING now instead of at the next regular tick.
  tick(now);
  return true;
}

bool Hayes::hangup(long now) {
  (void)now;
  if (state_ == State::Ringing) {
    // A caller who gives up while ringing causes no result code; the computer just sees no further
    // RING.
    state_ = State::Idle;
    log_line("ring-end", "caller hung up after " + std::to_string(rings_) + " rings");
    return true;
  }
  if (state_ == State::Dialing) {
    state_ = State::Idle;
    result(3);
    log_line("dial-end", "far end gone");
    return true;
  }
  if (!carrier()) return false;
  drop_carrier("far end");
  result(3);
  return true;
}

bool Hayes::send(const Bytes &data) {
  if (!carrier()) return false;
  out_.append(data.begin(), data.end());
  log_line("data-tx", hex(data));
  return true;
}

void Hayes::tick(long now) {
  if (state_ == State::Ringing && now >= next_ring_) {
    // Checked when the next ring falls due: with max_rings 3 the call ends one ring interval after
    // the third RING.
    if (rings_ >= options_.max_rings) {
      state_ = State::Idle;
      log_line("ring-end", "no answer after " + std::to_string(rings_) + " rings");
      return;
    }
    rings_++;
    result(2);
    log_line("ring", std::to_string(rings_));
    next_ring_ = now + options_.ring_ms;
    // S0 is the ring to answer on, and 0 turns auto-answer off. With S0=2 the CONNECT directly
    // follows the second RING.
    if (s_[0] > 0 && rings_ >= s_[0]) connect(now);
  }
  if (state_ == State::Dialing && now >= outcome_at_) {
    switch (plan_.mode) {
      case DialMode::Answer:
        connect(now);
        break;
      case DialMode::Busy:
        state_ = State::Idle;
        // Busy is reported as such only from X3 up, and a missing dial tone only with X2 or X4;
        // lower settings get NO CARRIER.
        result(x_ >= 3 ? 7 : 3);
        log_line("dial-end", "busy");
        break;
      case DialMode::NoAnswer:
        state_ = State::Idle;
        result(8);
        log_line("dial-end", "no answer");
        break;
      case DialMode::NoCarrier:
        state_ = State::Idle;
        result(3);
        log_line("dial-end", "no carrier");
        break;
      case DialMode::NoDialtone:
        state_ = State::Idle;
        result(x_ == 2 || x_ == 4 ? 6 : 3);
        log_line("dial-end", "no dialtone");
        break;
    }
  }
  if (state_ == State::Online) {
    // Reached only if no byte came after the third escape character, since data_byte() withdraws
    // the pending escape on any further byte.
    if (escape_pending_ && now >= escape_at_) {
      escape_pending_ = false;
      pluses_ = 0;
      state_ = State::OnlineCommand;
      log_line("escape", "command mode, carrier kept");
      result(0);
    } else if (pluses_ > 0 && !escape_pending_ && now - last_data_ > guard()) {
      // Pluses that did not make an escape in time were data.
      flush_pluses();
    }
  }
}

// Hands the held escape characters to the station as ordinary data. It must run before later bytes
// are fed, or the order of the data would change.
void Hayes::flush_pluses() {
  if (pluses_ == 0) return;
  station_.feed(Bytes(static_cast<size_t>(pluses_), static_cast<uint8_t>(s_[2])));
  log_line("data-rx", hex(Bytes(static_cast<size_t>(pluses_), static_cast<uint8_t>(s_[2]))));
  pluses_ = 0;
  escape_pending_ = false;
}

void Hayes::data_byte(uint8_t c, long now) {
  long quiet_for = now - last_data_;
  last_data_ = now;
  if (escape_pending_) flush_pluses();
  if (c == static_cast<uint8_t>(s_[2])) {
    // The first escape character counts only after a full guard time of silence; otherwise it is
    // data. With a 1000 ms guard and data last seen at 4000, pluses at 5000, 5100 and 5200 set the
    // escape for 6200.
    if (pluses_ == 0 && quiet_for < guard()) {
      station_.feed(Bytes(1, c));
      return;
    }
    pluses_++;
    if (pluses_ == 3) {
      escape_pending_ = true;
      escape_at_ = now + guard();
    }
    return;
  }
  flush_pluses();
  station_.feed(Bytes(1, c));
}

void Hayes::from_dte(const uint8_t *data, size_t n, long now) {
  if (state_ == State::Online) {
    Bytes plain;
    for (size_t i = 0; i < n; i++) {
      uint8_t c = data[i];
      // Ordinary bytes are batched into one feed and one log line as long as no escape character
      // is held back; the others go through data_byte() one at a time.
      if (c != static_cast<uint8_t>(s_[2]) && pluses_ == 0 && !escape_pending_) {
        plain.push_back(c);
        last_data_ = now;
        continue;
      }
      // The batch has to go out before this byte is handled, so that the station gets everything
      // in the order received.
      if (!plain.empty()) {
        station_.feed(plain);
        log_line("data-rx", hex(plain));
        plain.clear();
      }
      data_byte(c, now);
    }
    if (!plain.empty()) {
      station_.feed(plain);
      log_line("data-rx", hex(plain));
    }
    return;
  }
  if (state_ == State::Dialing) {
    // Any key aborts a dial.
    state_ = State::Idle;
    result(3);
    log_line("dial-end", "aborted by the computer");
    return;
  }
  for (size_t i = 0; i < n; i++) command_byte(data[i], now);
}

void Hayes::command_byte(uint8_t c, long now) {
  if (echo_) out_.push_back(static_cast<char>(c));
  if (c == static_cast<uint8_t>(s_[3])) {
    std::string line;
    line.swap(line_);
    // Characters before the attention code "AT" are ignored.
    size_t start = std::string::npos;
    // Writing the bound as k + 1 < size also copes with an empty line, where size() - 1 would
    // wrap.
    for (size_t k = 0; k + 1 < line.size() && start == std::string::npos; k++)
      if (toupper(static_cast<unsigned char>(line[k])) == 'A' && toupper(static_cast<unsigned char>(line[k + 1])) == 'T')
        start = k;
    if (start != std::string::npos) {
      if (start > 0) log_line("note", "ignored before AT: " + shown(line.substr(0, start)));
      line = line.substr(start);
      log_line("cmd", shown(line));
      execute(line.substr(2), now);
    } else if (!line.empty()) {
      // Such a line gets no result code, only a log entry; a bare CR gets neither.
      log_line("note", "not a command: " + shown(line));
    }
    return;
  }
  if (c == static_cast<uint8_t>(s_[4])) return;  // line feeds are not part of a command
  if (c == static_cast<uint8_t>(s_[5])) {
    if (!line_.empty()) line_.pop_back();
    return;
  }
  // Characters beyond 255 are dropped without an error, and the shortened line still runs at CR.
  if (line_.size() < 255) line_.push_back(static_cast<char>(c));
}

// Commands run from left to right and share one final OK. An error stops the line but keeps what
// was already done: ATE0X9 turns the echo off and then answers ERROR. A missing number reads as 0,
// so ATH means ATH0.
void Hayes::execute(const std::string &raw, long now) {
  std::string line;
  for (char c : raw)
    if (c != ' ') line.push_back(static_cast<char>(toupper(static_cast<unsigned char>(c))));
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i++];
    switch (c) {
      case 'Z':
        number_at(line, i);
        if (carrier()) drop_carrier("ATZ");
        // Also ends a ringing call, which has no carrier to drop.
        state_ = State::Idle;
        reset();
        result(0);
        return;
      case '&': {
        if (i >= line.size() || !isalpha(static_cast<unsigned char>(line[i]))) {
          result(4);
          return;
        }
        char what = line[i++];
        number_at(line, i);
        // The line goes on after the reset, so AT&FE0 ends with the echo off while ATE0&F ends
        // with it on.
        if (what == 'F') reset();
        break;
      }
      case 'E': echo_ = number_at(line, i) != 0; break;
      case 'V': verbose_ = number_at(line, i) != 0; break;
      // Takes effect before this line's own result, so ATQ1 gets no OK and ATQ0 does.
      case 'Q': quiet_ = number_at(line, i) != 0; break;
      case 'L':
      case 'M':
        number_at(line, i);
        break;
      case 'X': {
        long v = number_at(line, i);
        if (v > 4) {
          result(4);
          return;
        }
        x_ = static_cast<int>(v);
        break;
      }
      case 'H':
        if (number_at(line, i) == 0) {
          if (carrier()) drop_carrier("ATH");
          if (state_ == State::Ringing) state_ = State::Idle;
        }
        break;
      case 'S': {
        long reg = number_at(line, i);
        // The end-of-line test has to precede the reads of line[i] below.
        if (reg > 99 || i >= line.size()) {
          result(4);
          return;
        }
        if (line[i] == '?') {
          i++;
          char b[16];
          snprintf(b, sizeof b, "\r\n%03d\r\n", s_[reg]);
          // Written straight to out_, so register values appear even when Q1 suppresses result
          // codes.
          out_ += b;
        } else if (line[i] == '=') {
          i++;
          long v = number_at(line, i);
          if (v > 255) {
            result(4);
            return;
          }
          s_[reg] = static_cast<int>(v);
        } else {
          result(4);
          return;
        }
        break;
      }
      case 'I':
        number_at(line, i);
        out_ += "\r\nMODEMSIM\r\n";
        break;
      case 'O':
        number_at(line, i);
        if (state_ != State::OnlineCommand) {
          result(3);
          return;
        }
        state_ = State::Online;
        // Restarts the silence measurement, so a new escape needs a full guard time after ATO.
        // connect() is not used because the call never ended and the station must not be told of a
        // new one.
        last_data_ = now;
        result(1);
        return;
      case 'A':
        if (state_ != State::Ringing) {
          result(3);
          return;
        }
        connect(now);
        return;
      case 'D': {
        std::string number;
        // T, P, W, ',', '@', '!' and ';' are modifiers; the rest of the
        // line is the dial string.
        for (; i < line.size(); i++) {
          char d = line[i];
          if (isdigit(static_cast<unsigned char>(d)) || d == '*' || d == '#' || d == '+' || (d >= 'A' && d <= 'D'))
            number.push_back(d);
        }
        if (state_ != State::Idle || number.empty()) {
          result(4);
          return;
        }
        number_ = number;
        // The lookup needs an exact match with the filtered string: ATDT0123,456 looks for
        // "0123456". Unlisted numbers get the default plan.
        auto p = options_.plans.find(number);
        plan_ = p != options_.plans.end() ? p->second : options_.default_plan;
        long ms = plan_.ms >= 0 ? plan_.ms : default_ms(plan_.mode);
        outcome_at_ = now + ms;
        state_ = State::Dialing;
        log_line("dial", number + " " + mode_name(plan_.mode));
        // No OK follows a dial; tick() sends the result once the time is up, even when the delay
        // is 0.
        return;
      }
      default:
        result(4);
        return;
    }
  }
  result(0);
}

}  // namespace modemsim
