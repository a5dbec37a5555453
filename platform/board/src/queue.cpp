// The board thread: the command processor's side of the queue control block.
#include <algorithm>
#include <cstdio>

#include "hw/qxpacket.h"
#include "hw/qxregs.h"
#include "state.h"

namespace board {

using namespace qxhw;

namespace {

bool armed(uint32_t ping) { return (ping & 0xFF) != (ping >> 24); }

constexpr uint32_t HANDOFF_PADDING[4] = {0, 0, 0, HANDOFF_PAD};

// After its last work the board polls this long before it sleeps.
constexpr auto SPIN_TIME = std::chrono::microseconds(200);
constexpr auto NAP_TIME = std::chrono::microseconds(100);

}  // namespace

void Board::State::startThread() {
  stop = false;
  thread = std::thread([this] { boardLoop(); });
}

void Board::State::stopThread() {
  {
    std::lock_guard lock(boardMutex);
    stop = true;
  }
  boardCv.notify_all();
  if (thread.joinable()) thread.join();
  running = false;
}

void Board::State::wakeBoard() {
  if (napping.load()) {
    { std::lock_guard lock(boardMutex); }
    boardCv.notify_all();
  }
}

// Polls while work came recently, then naps; the driver's waits and the test
// controls wake it early.
void Board::State::idleWait(Clock::time_point lastWork) {
  if (Clock::now() - lastWork < SPIN_TIME) {
    std::this_thread::yield();
    return;
  }
  std::unique_lock lock(boardMutex);
  napping = true;
  boardCv.wait_for(lock, NAP_TIME, [&] { return stop.load() || held.load(); });
  napping = false;
}

void Board::State::parkIfHeld() {
  if (!held.load()) return;
  std::unique_lock lock(boardMutex);
  parked = true;
  boardCv.notify_all();
  boardCv.wait(lock, [&] { return stop.load() || !held.load(); });
  parked = false;
}

// The half the submit word names, or -1.
int Board::State::namedHalf(uint32_t submit) const {
  for (int i = 0; i < 2; ++i)
    if ((halfEngine[i] | REG_ENGINE_WORDS) == submit) return i;
  return -1;
}

// Reads the submit word and the end pointer; false while they are no submission yet.
// The driver stores the end pointer, then the submit word: held up between the two
// on the first submission in a new half, it leaves the old half's word with an end
// pointer past the start of the other half, for as long as it is held up (and with
// pending still 1 when it flushed inside a reservation). The driver never submits
// such a pair; any other pair whose end pointer is not in its half is a protocol
// fault, taken and logged.
bool Board::State::readSubmission(uint32_t& submit, uintptr_t& end) const {
  submit = load(cb->submit);
  end = load(cb->endPointer);
  const int h = namedHalf(submit);
  if (h < 0 || (end >= halfStart[h] && end <= halfStart[h] + halfSize)) return true;
  const uintptr_t other = halfStart[1 - h];
  return end <= other || end > other + halfSize;
}

// A submission the board has not taken yet. The words before the end pointer never
// change once submitted, so a submission is taken even after the driver lowered
// pending again to write on (it may wait for that very submission's ping); only
// taking the half away (swapped) needs pending confirmed.
bool Board::State::isNew(uint32_t submit, uintptr_t end) const {
  if (!consumedAny.load()) return submit != 0;
  return submit != lastSubmit.load() || end != lastEnd.load();
}

bool Board::State::newSubmission() const {
  uint32_t submit = 0;
  uintptr_t end = 0;
  return readSubmission(submit, end) && isNew(submit, end);
}

void Board::State::boardLoop() {
  Clock::time_point lastWork = Clock::now();
  // Since when a new submission has been seen with pending 0.
  Clock::time_point graceSince{};
  uint32_t graceSubmit = 0;
  uintptr_t graceEnd = 0;
  while (!stop) {
    parkIfHeld();
    if (stop) break;
    // The driver arms the ping only after it submitted the hand-off: read the ping
    // before the submission, so that an armed ping with nothing new to take means a
    // whole round went by unseen (its submission equals the last one taken).
    const bool pingArmed = armed(load(cb->ping));
    uint32_t submit = 0;
    uintptr_t end = 0;
    if (!readSubmission(submit, end)) {
      // The driver is between the end pointer and the submit word.
      idleWait(lastWork);
      continue;
    }
    if (!isNew(submit, end)) {
      if (pingArmed && consumedAny && closed[lastHalf]) {
        takeSubmission(true);
        lastWork = Clock::now();
      } else {
        idleWait(lastWork);
      }
      continue;
    }
    // The driver raises pending just after it writes the submission: when the
    // miniport may take halves, give it a moment, so that a submission is run
    // without being taken only when the driver really lowered pending again before
    // the board saw it. A miniport that never takes halves needs no pending.
    if (cfg.swap == SwapPolicy::Always && load(cb->pending) != 1) {
      if (submit != graceSubmit || end != graceEnd) {
        graceSubmit = submit;
        graceEnd = end;
        graceSince = Clock::now();
      }
      if (Clock::now() - graceSince < std::chrono::milliseconds(5)) {
        std::this_thread::yield();
        continue;
      }
    }
    graceSubmit = 0;
    graceEnd = 0;
    takeSubmission(false);
    lastWork = Clock::now();
  }
}

void Board::State::lowerMayWrite() {
  store(cb->mayWrite, 0u);
  mayWriteLow = true;
}

void Board::State::raiseMayWrite() {
  if (!mayWriteLow) return;
  store(cb->mayWrite, 1u);
  mayWriteLow = false;
  signal();
}

// Takes the current submission, or with newRound the current submission again as
// a new round of the half closed last.
void Board::State::takeSubmission(bool newRound) {
  running = true;
  lowerMayWrite();
  // With pending still 1 after may-write dropped, the driver is not writing and
  // the miniport may take the half.
  const bool mayTake = cfg.swap == SwapPolicy::Always && load(cb->pending) == 1;
  std::atomic_ref<uint32_t>(reg(REG_ENGINE_STATUS)).fetch_or(ENGINE_STATUS_BUSY);
  runSubmission(newRound, mayTake);
  std::atomic_ref<uint32_t>(reg(REG_ENGINE_STATUS)).fetch_and(~ENGINE_STATUS_BUSY);
  raiseMayWrite();
  running = false;
  signal();
}

void Board::State::runSubmission(bool newRound, bool mayTake) {
  // The driver may be writing the next submission now: a pair caught between its
  // two stores is taken on a later look.
  uint32_t submit = 0;
  uintptr_t end = 0;
  if (!readSubmission(submit, end)) return;
  if (!newRound && consumedAny && submit == lastSubmit && end == lastEnd) return;
  lastSubmit = submit;
  lastEnd = end;
  consumedAny = true;

  const int h = namedHalf(submit);
  if (h < 0) {
    char b[96];
    std::snprintf(b, sizeof b, "protocol: submit word 0x%08X names no queue half", submit);
    logError(b);
    return;
  }
  if (h != lastHalf) {
    // The driver switched halves. It does so after writing a hand-off, but it may
    // lower pending again before the board saw that submission: the rest of the
    // old half then runs first, up to its hand-off.
    if (!closed[lastHalf]) runEngine(lastHalf, halfStart[lastHalf] + halfSize, true);
    runPos[h] = halfStart[h];
    closed[h] = false;
  } else if (closed[h]) {
    // A new round of the half the board closed last: the driver went through a
    // round of the other half unseen, and that round ends in the hand-off it waits for.
    int o = 1 - h;
    runPos[o] = halfStart[o];
    closed[o] = false;
    runEngine(o, halfStart[o] + halfSize, true);
    runPos[h] = halfStart[h];
    closed[h] = false;
  }
  lastHalf = h;
  if (end < runPos[h] || end > halfStart[h] + halfSize || end % 4 != 0) {
    char b[160];
    std::snprintf(b, sizeof b,
                  "protocol: end pointer %p outside half %d [%p, %p] or before its run "
                  "position %p",
                  reinterpret_cast<void*>(end), h, reinterpret_cast<void*>(halfStart[h]),
                  reinterpret_cast<void*>(halfStart[h] + halfSize),
                  reinterpret_cast<void*>(runPos[h]));
    logError(b);
    return;
  }
  runEngine(h, end, false, mayTake);
}

// Runs half h from its run position to end (with toHandoff up to its hand-off).
void Board::State::runEngine(int h, uintptr_t end, bool toHandoff, bool mayTake) {
  uint32_t& engine = reg(REG_ENGINE_WORDS + halfEngine[h]);
  store(engine, 1u);
  // The engine fetches the submitted words before it runs them: once fetched, the
  // half's engine word reads 0 and the driver may go on writing while the busy bit
  // stays up until the last packet has run. Only a half the miniport may still
  // take keeps may-write low until the board has decided.
  uintptr_t from = runPos[h];
  const auto* first = reinterpret_cast<const uint32_t*>(from);
  size_t words = end > from ? (end - from) / 4 : 0;
  if (fetched.size() < words + 1) fetched.resize(words + 1);
  std::copy(first, first + words, fetched.begin());
  fetched[words] = 0;
  fetchDelta = reinterpret_cast<uintptr_t>(fetched.data()) - from;
  store(engine, 0u);
  signal();
  const bool keepLow = mayTake && mayWriteLow;
  if (!keepLow) raiseMayWrite();
  bool handedOff = runHalf(h, end, toHandoff);
  if (handedOff || toHandoff) {
    closed[h] = true;
  } else if (keepLow && mayWriteLow && !stop) {
    // May-write stayed low since pending was confirmed: the driver has not written.
    closed[h] = true;
    store(cb->swapped, 1u);
    std::lock_guard lock(logMutex);
    ++swaps;
  }
}

// A whole hand-off packet at w (words read only inside [w, limit)).
bool Board::State::handoffAt(const uint32_t* w, uintptr_t limit) const {
  if (reinterpret_cast<uintptr_t>(w + HANDOFF_WORDS) > limit || w[0] != HANDOFF_HEADER)
    return false;
  PacketLayout p;
  std::string why;
  return parsePacket(w, HANDOFF_WORDS, p, why) == ParseStatus::Ok && isPing(p, w) &&
         std::equal(HANDOFF_PADDING, HANDOFF_PADDING + 4, w + HANDOFF_WORDS - 4);
}

// Runs half h from its run position to end, or with toHandoff up to the first
// hand-off before end; true when a hand-off ended the half.
bool Board::State::runHalf(int h, uintptr_t end, bool toHandoff) {
  uintptr_t pos = runPos[h];
  while (pos < end && !stop) {
    // The fetched copy: a read-back may write the queue behind the packet.
    const uint32_t* w = fetchedAt(pos);
    size_t avail = (end - pos) / 4;
    PacketLayout p;
    std::string why;
    ParseStatus st = parsePacket(w, avail, p, why);
    if (st == ParseStatus::Ok) {
      if (isPing(p, w)) {
        handoff(h, w, pos, end);
        return true;
      }
      if (cfg.logPackets) {
        std::lock_guard lock(logMutex);
        packets.push_back(Packet{std::vector<uint32_t>(w, w + p.total), unsigned(h)});
      }
      pos += executeRun(p, w, avail, unsigned(h)) * 4;
      runPos[h] = pos;
      progress.fetch_add(1);
      continue;
    }
    std::string text = (st == ParseStatus::Error ? "parse error: " : "unparsed: ") + why +
                       describe(h, pos, w, std::min<size_t>(avail, 16));
    if (st == ParseStatus::Error) {
      logError(text);
    } else {
      std::lock_guard lock(logMutex);
      unparsed.push_back(text);
    }
    // Skip the rest of the submission, but honour the hand-off that closes it so
    // that the driver's wait ends.
    runPos[h] = end;
    if (toHandoff) {
      for (uintptr_t a = pos + 4; a + HANDOFF_WORDS * 4 <= end; a += 4) {
        if (handoffAt(fetchedAt(a), end + fetchDelta)) {
          handoff(h, fetchedAt(a), a, end);
          return true;
        }
      }
    } else if (end - pos >= HANDOFF_WORDS * 4) {
      const uint32_t* tail = fetchedAt(end - HANDOFF_WORDS * 4);
      if (handoffAt(tail, end + fetchDelta)) {
        handoff(h, tail, end - HANDOFF_WORDS * 4, end);
        return true;
      }
    }
    pos = end;
    break;
  }
  if (toHandoff && !stop)
    logError("protocol: the driver switched away from half " + std::to_string(h) +
             " before the board reached a hand-off in it");
  runPos[h] = pos;
  return false;
}

bool Board::State::isPing(const PacketLayout& p, const uint32_t* w) const {
  if (pktClass(p.header) != CLASS_TO_HOST || p.items == 0) return false;
  const uint32_t* item = w + p.itemsAt + p.itemRegWords;
  return item[2] == load(cb->pingBus) >> 2 && item[3] == XFER_HOST_MEMORY;
}

void Board::State::handoff(int h, const uint32_t* w, uintptr_t at, uintptr_t end) {
  uintptr_t padAt = at + (HANDOFF_WORDS - 4) * 4;
  if (padAt + 16 > end) {
    logError("parse error: hand-off padding runs past the end pointer" +
             describe(h, at, w, (end - at) / 4));
  } else {
    const uint32_t* pad = w + (HANDOFF_WORDS - 4);
    for (int i = 0; i < 4; ++i) {
      if (pad[i] != HANDOFF_PADDING[i]) {
        logError("parse error: bad hand-off padding" + describe(h, at, w, HANDOFF_WORDS));
        break;
      }
    }
  }
  // Ping only once the driver has armed the word: it re-arms right after its own
  // wait, and a ping before that would be lost. The driver may need may-write on
  // its way to the arm: never wait for it with may-write low.
  bool owed = false;
  if (!armed(load(cb->ping)) && cfg.synchronous) {
    // Nothing runs beside the driver: the ping goes out when the driver arms it.
    owed = true;
  } else if (!armed(load(cb->ping))) {
    raiseMayWrite();
    auto since = Clock::now();
    unsigned spins = 0;
    while (!armed(load(cb->ping))) {
      if (stop) return;
      if (Clock::now() - since > std::chrono::seconds(cfg.watchdogSeconds))
        watchdog("the board has waited for the driver to arm the ping word");
      if (++spins < 64) {
        std::this_thread::yield();
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }
  }
  if (owed)
    owedPing = true;
  else
    store(cb->ping, 0u);
  runPos[h] = halfStart[h];
  {
    std::lock_guard lock(logMutex);
    ++handoffs;
  }
  signal();
}

void Board::State::logError(std::string s) {
  std::lock_guard lock(logMutex);
  errors.push_back(std::move(s));
}

std::string Board::State::describe(int h, uintptr_t at, const uint32_t* w, size_t words) {
  char b[64];
  std::snprintf(b, sizeof b, " (half %d offset 0x%zX:", h, size_t(at - halfStart[h]));
  std::string s = b;
  for (size_t i = 0; i < words; ++i) {
    std::snprintf(b, sizeof b, " %08X", w[i]);
    s += b;
  }
  return s + ")";
}

// A synchronous board's turn after a store of the driver's: the owed ping once armed,
// then every submission there is, as the board thread's looks would take them.
void Board::State::syncRun() {
  if (!cb) return;
  if (owedPing && armed(load(cb->ping))) {
    owedPing = false;
    store(cb->ping, 0u);
    signal();
  }
  for (;;) {
    const bool pingArmed = armed(load(cb->ping));
    uint32_t submit = 0;
    uintptr_t end = 0;
    if (!readSubmission(submit, end)) return;
    if (isNew(submit, end))
      takeSubmission(false);
    else if (pingArmed && !owedPing && consumedAny && closed[lastHalf])
      takeSubmission(true);
    else
      return;
  }
}

size_t Board::runWords(const uint32_t* words, size_t count) {
  size_t at = 0, n = 0;
  while (at < count) {
    PacketLayout p;
    std::string why;
    const ParseStatus st = parsePacket(words + at, count - at, p, why);
    if (st != ParseStatus::Ok) {
      std::string text = (st == ParseStatus::Error ? "parse error: " : "unparsed: ") + why +
                         " at word " + std::to_string(at);
      if (st == ParseStatus::Error) {
        s_->logError(text);
      } else {
        std::lock_guard lock(s_->logMutex);
        s_->unparsed.push_back(text);
      }
      break;
    }
    if (s_->cfg.logPackets) {
      std::lock_guard lock(s_->logMutex);
      s_->packets.push_back(Packet{std::vector<uint32_t>(words + at, words + at + p.total), 0});
    }
    const size_t ran = s_->executeRun(p, words + at, count - at, 0);
    n += ran == p.total ? 1 : 2;
    at += ran;
  }
  return n;
}

}  // namespace board
