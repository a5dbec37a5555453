// Display lists: the list space shared by contexts, the name allocator, the list
// requests and replay.
#include <cstring>

#include "gldisplaylist.h"
#include "glgroups.h"
#include "glserver.h"

namespace {

// Goes through memcpy because a field may sit at an address that is not a multiple of 4. The bytes
// are taken in the host's order.
uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

constexpr uint32_t kCompile = 0x1300, kCompileAndExecute = 0x1301;
constexpr uint64_t kLastName = 0xFFFFFFFFull;
// Opcode of a record that stands for a packet buffer instead of a request. It has to stay below
// glproto::kRenderOpcodes: replay gives up on a chunk at an opcode past that limit before it
// compares with this one.
constexpr uint16_t kPacketRecord = 1024;

int fail(ServerContext* ctx, int request, uint32_t error) {
  glSetError(ctx, glRequestName(request), error);
  return glErrorResult(error);
}

// Takes a render opcode, such as 1 for CallList, where fail takes the number of a single request,
// such as 101 for NewList. The two numberings have separate name lookups, so mixing them up would
// record the error under another command's name.
int failRender(ServerContext* ctx, uint32_t opcode, uint32_t error) {
  glSetError(ctx, glRenderOpName(int32_t(opcode)), error);
  return glErrorResult(error);
}

uint32_t& listBase(ServerContext* ctx) { return glstate::live<ListGroup>(ctx, 0x20000)->base; }

ListNameRange* newRange(uint32_t first, uint32_t last, ListNameRange* next) {
  auto* r = static_cast<ListNameRange*>(GLalloc(sizeof(ListNameRange)));
  if (r) *r = ListNameRange{first, last, next};
  return r;
}

// Joins r with its successor when they touch.
void joinNext(ListNameRange* r) {
  ListNameRange* s = r->next;
  // The sum is made in 64 bits, since a range ending at 0xFFFFFFFF would wrap to 0 in 32. Ranges
  // 1..4 and 5..9 become 1..9, and the second node is freed, so callers must not hold on to it.
  if (s && uint64_t(r->last) + 1 == s->first) {
    r->last = s->last;
    r->next = s->next;
    GLfree(s);
  }
}

void freeChunks(ListChunk* c) {
  while (c) {
    ListChunk* next = c->next;
    GLfree(c->data);
    GLfree(c);
    c = next;
  }
}

// Removes a list from its bucket; the list or null.
DisplayList* unlinkList(DisplayListSpace* space, uint32_t name) {
  // Walks the links rather than the lists, so removing the bucket's head and removing a later list
  // are the same store.
  for (DisplayList** at = &space->buckets[name % kListBuckets]; *at; at = &(*at)->next)
    if ((*at)->name == name) {
      DisplayList* list = *at;
      *at = list->next;
      space->listCount -= 1;
      return list;
    }
  return nullptr;
}

}  // namespace

uint32_t glCallListsName(uint32_t type, const uint8_t* p, uint32_t base) {
  switch (type) {
    // The byte is widened as a signed value before the unsigned addition, so 0xFF with base 10
    // gives 9.
    case 0x1400: return base + uint32_t(int32_t(int8_t(p[0])));
    case 0x1401: return base + p[0];
    case 0x1402: {
      int16_t v;
      std::memcpy(&v, p, 2);
      return base + uint32_t(int32_t(v));
    }
    case 0x1403: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return base + v;
    }
    case 0x1404: case 0x1405: return base + load32(p);
    case 0x1406: {
      float f;
      std::memcpy(&f, p, 4);
      return uint32_t(_NTruncToInt(float(base) + f));
    }
    // The packed forms put the high byte first, whatever the host's order: bytes 1 and 2 with base
    // 0 give 258.
    case 0x1407: return base + uint32_t(p[0]) * 256 + p[1];
    case 0x1408: return base + uint32_t(p[0]) * 65536 + uint32_t(p[1]) * 256 + p[2];
    case 0x1409: return base + (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
  }
  return 0;
}

uint32_t glCallListsNameBytes(uint32_t type) {
  for (const CallListsType& t : kCallListsTypes)
    if (t.type == type) return t.bytes;
  return 0;
}

// Creates the space on first use, with this context as its one reference. Name queries and
// deletions read ctx->lists directly instead, so they do not allocate a space just to find it
// empty. On null, ctx->lists is still null and a later call tries again.
DisplayListSpace* glListSpace(ServerContext* ctx) {
  if (ctx->lists) return ctx->lists;
  auto* space = static_cast<DisplayListSpace*>(GLalloc(sizeof(DisplayListSpace)));
  if (!space) return nullptr;
  *space = DisplayListSpace{};
  space->references = 1;
  ctx->lists = space;
  return space;
}

DisplayList* glFindList(DisplayListSpace* space, uint32_t name) {
  if (!space) return nullptr;
  for (DisplayList* l = space->buckets[name % kListBuckets]; l; l = l->next)
    if (l->name == name) return l;
  return nullptr;
}

// Finds the lowest run of free names that is long enough, marks it used and returns its first
// name; 0 means no run or no memory. It relies on the ranges being sorted, disjoint and never
// touching, which every path that adds names keeps up.
uint32_t glAllocListNames(ServerContext* ctx, int64_t n) {
  if (n < 0) return 0;
  uint64_t count = n == 0 ? 1 : uint64_t(n);
  DisplayListSpace* space = glListSpace(ctx);
  if (!space) return 0;
  ListNameRange* first = space->ranges;
  if (!first || count < first->first) {
    // The run fills the gap below the first range exactly, so that range grows down and nothing is
    // allocated. With a first range of 5..9 and a count of 4, the range becomes 1..9.
    if (first && count + 1 == first->first) {
      first->first = 1;
      return 1;
    }
    ListNameRange* r = newRange(1, uint32_t(count), first);
    if (!r) return 0;
    space->ranges = r;
    return 1;
  }
  for (ListNameRange* r = first; r; r = r->next) {
    uint64_t end = uint64_t(r->last) + count;
    if (end > kLastName) return 0;  // the ranges are sorted: no later gap is higher
    ListNameRange* s = r->next;
    // The gap after r holds the run when its end stays below the next range. With ranges 1..3 and
    // 10..12 and a count of 6, end is 9, the result is 4, and joinNext then leaves the single
    // range 1..12.
    if (!s || end < s->first) {
      uint32_t start = r->last + 1;
      r->last = uint32_t(end);
      joinNext(r);
      return start;
    }
  }
  return 0;
}

// Marks one name as used, returning 1 also when it already was and 0 only without memory. After
// the walk, before is the last range that ends below the name and after is the first that does
// not. Marking 5 between 1..4 and 6..9 extends the lower range to 5 and joins both into 1..9.
int glMarkListName(ServerContext* ctx, uint32_t name) {
  if (name == 0) return 1;
  DisplayListSpace* space = glListSpace(ctx);
  if (!space) return 0;
  ListNameRange** at = &space->ranges;
  ListNameRange* before = nullptr;
  while (*at && (*at)->last < name) {
    before = *at;
    at = &(*at)->next;
  }
  ListNameRange* after = *at;
  if (after && after->first <= name) return 1;
  if (before && uint64_t(before->last) + 1 == name) {
    before->last = name;
    joinNext(before);
    return 1;
  }
  if (after && uint64_t(name) + 1 == after->first) {
    after->first = name;
    return 1;
  }
  ListNameRange* r = newRange(name, name, after);
  if (!r) return 0;
  *at = r;
  return 1;
}

uint32_t glIsListName(ServerContext* ctx, uint32_t name) {
  if (name == 0 || !ctx->lists) return 0;
  for (ListNameRange* r = ctx->lists->ranges; r && r->first <= name; r = r->next)
    if (name <= r->last) return 1;
  return 0;
}

// Frees the list but leaves its name reserved in the ranges. EndList depends on that when it
// replaces a list under the same name; releasing names is the work of glDeleteListRange.
void glDeleteList(ServerContext* ctx, uint32_t name) {
  if (!ctx->lists) return;
  if (DisplayList* list = unlinkList(ctx->lists, name)) glFreeList(ctx, list);
}

void glDeleteListRange(ServerContext* ctx, uint32_t first, int64_t n) {
  DisplayListSpace* space = ctx->lists;
  if (!space || n <= 0) return;
  // The last name is worked out in 64 bits and cut to the highest 32-bit name, so a large count
  // cannot wrap round to low names. First 5 with a count of 3 covers 5..7.
  uint64_t lo = first, hi = uint64_t(first) + uint64_t(n) - 1;
  if (hi > kLastName) hi = kLastName;
  ListNameRange** at = &space->ranges;
  while (*at) {
    ListNameRange* r = *at;
    if (r->first > hi) break;
    if (r->last < lo) {
      at = &r->next;
      continue;
    }
    uint64_t a = r->first > lo ? r->first : lo, b = r->last < hi ? r->last : hi;
    // Chooses the cheaper walk: a span of a million reserved names with ten lists in it costs one
    // pass over the buckets, not a million lookups.
    if (b - a + 1 > space->listCount) {
      // More names than lists: look at each list once.
      for (DisplayList*& head : space->buckets)
        for (DisplayList** l = &head; *l;) {
          DisplayList* list = *l;
          if (list->name >= a && list->name <= b) {
            *l = list->next;
            space->listCount -= 1;
            glFreeList(ctx, list);
          } else {
            l = &list->next;
          }
        }
    } else {
      // The counter is 64 bits wide so that the loop still ends when b is 0xFFFFFFFF.
      for (uint64_t name = a; name <= b; ++name) glDeleteList(ctx, uint32_t(name));
    }
    if (a == r->first && b == r->last) {
      *at = r->next;
      GLfree(r);
    } else if (a == r->first) {
      r->first = uint32_t(b + 1);
      at = &r->next;
    } else if (b == r->last) {
      r->last = uint32_t(a - 1);
      at = &r->next;
    } else {
      ListNameRange* tail = newRange(uint32_t(b + 1), r->last, r->next);
      // Without room for the split the upper part stays in use.
      if (tail) {
        r->last = uint32_t(a - 1);
        r->next = tail;
      }
      break;
    }
  }
}

void glFreeList(ServerContext*, DisplayList* list) {
  if (!list) return;
  freeChunks(list->chunks);
  // A list's buffers end with their submission: none is still running.
  glFreePacketVector(&list->packets);
  GLfree(list);
}

// Frees the lists, the name ranges and the space without looking at the reference count, so the
// caller has to know that no other context still uses it. A context's own pointer to the space is
// not cleared here.
void glFreeListSpace(ServerContext* ctx, DisplayListSpace* space) {
  if (!space) return;
  for (DisplayList*& head : space->buckets)
    while (head) {
      DisplayList* list = head;
      head = list->next;
      glFreeList(ctx, list);
    }
  for (ListNameRange* r = space->ranges; r;) {
    ListNameRange* next = r->next;
    GLfree(r);
    r = next;
  }
  GLfree(space);
}

// Throws away the list being compiled together with a partly gathered large record. The fallback
// chunk points into the freed list's chunks, so it has to be cleared along with them.
void glDropOpenList(ServerContext* ctx) {
  glFreeList(ctx, ctx->compiling);
  ctx->compiling = nullptr;
  if (ctx->largeRecord) GLfree(ctx->largeRecord->data);
  GLfree(ctx->largeRecord);
  ctx->largeRecord = nullptr;
  ctx->fallbackChunk = nullptr;
}

// Hands a packet buffer to the list being compiled. On 0 the list owns the buffer; on a failure it
// stays with the caller, which is why callPackets frees its copy then. The out-of-memory mark is
// sticky once set: later buffers are refused, and EndList discards the list.
int glRecordPacket(ServerContext* ctx, PacketBuffer* buffer) {
  DisplayList* list = ctx->compiling;
  if (!list) return 1;
  uint32_t index = 0;
  if (list->outOfMemory || glLinkPacket(&list->packets, buffer, &index)) {
    list->outOfMemory = 1;
    return failRender(ctx, kPacketRecord, GL_OUT_OF_MEMORY);
  }
  // The record is a 16-bit length, a 16-bit opcode and the buffer's index, low byte first: 8 and
  // 1024 are stored as 08 00 00 04. The index comes from glLinkPacket, so linking has to precede
  // the append.
  uint8_t record[8] = {8, 0, uint8_t(kPacketRecord & 0xFF), uint8_t(kPacketRecord >> 8)};
  std::memcpy(record + 4, &index, 4);
  if (glAppendListRecord(ctx, record, 8)) {
    list->packets.count -= 1;  // the buffer stays the caller's
    return failRender(ctx, kPacketRecord, GL_OUT_OF_MEMORY);
  }
  return 0;
}

// ---- Single requests ----------------------------------------------------------------------

int glExecNewList(ServerContext* ctx, const uint8_t* request, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  uint32_t name = load32(request + 8), mode = load32(request + 12);
  if (ctx->insideBegin || ctx->compiling || ctx->listMode) return fail(ctx, 101, GL_INVALID_OPERATION);
  if (name == 0) return fail(ctx, 101, GL_INVALID_VALUE);
  if (mode != kCompile && mode != kCompileAndExecute) return fail(ctx, 101, GL_INVALID_ENUM);
  // A primitive still pending from before NewList is drawn now, so that it does not end up in the
  // new list.
  glFlushPacket(ctx);
  if (!glListSpace(ctx)) return fail(ctx, 101, GL_OUT_OF_MEMORY);
  auto* list = static_cast<DisplayList*>(GLalloc(sizeof(DisplayList)));
  if (!list) return fail(ctx, 101, GL_OUT_OF_MEMORY);
  *list = DisplayList{};
  list->name = name;
  // With no chunk yet, tail points at the empty head link, so reading through it gives null.
  // EndList and glCompileBegin test for that.
  list->tail = &list->chunks;
  // The name is reserved when compiling starts, so GenLists in a context sharing the space cannot
  // hand it out meanwhile.
  if (!glMarkListName(ctx, name)) {
    GLfree(list);
    return fail(ctx, 101, GL_OUT_OF_MEMORY);
  }
  ctx->compiling = list;
  // Bit 1 means compiling and bit 2 means executing as well, hence 1 or 3. Bit 4 is added by
  // glCompileBegin while a primitive is recorded as plain requests.
  ctx->listMode = mode == kCompile ? 1 : 3;
  ctx->savedVector = ctx->currentVector;
  ctx->currentVector = gDispatch.compile;
  return 0;
}

int glExecEndList(ServerContext* ctx, const uint8_t*, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  DisplayList* list = ctx->compiling;
  if (ctx->listMode == 0 || !list) return fail(ctx, 102, GL_INVALID_OPERATION);
  if (ctx->insideBegin) {
    // Executed as well, the GL is between Begin and End. Compiled alone it is not: the
    // open primitive is kept as recorded requests, Begin without End, as it came.
    if (ctx->listMode & 2) return fail(ctx, 102, GL_INVALID_OPERATION);
    glCompileFallback(ctx);
    ctx->insideBegin = 0;
    ctx->listMode &= ~4u;
  }
  // Runs before the test below, so that an out-of-memory mark set while the last buffer is
  // recorded still discards the list.
  glCompilePacket(ctx);
  if (list->outOfMemory) {
    // As if the list had not been compiled: a list of the same name stays.
    glFreeList(ctx, list);
    ctx->compiling = nullptr;
    ctx->currentVector = ctx->savedVector;
    ctx->listMode = 0;
    ctx->fallbackChunk = nullptr;
    return fail(ctx, 102, GL_OUT_OF_MEMORY);
  }
  if (ListChunk* last = *list->tail; last && last->used < last->capacity) {
    last->data = static_cast<uint8_t*>(EngReallocMem(last->data, last->used));
    last->capacity = last->used;
  }
  DisplayListSpace* space = ctx->lists;
  // The old list of this name goes only now, so calls made during compilation still reached it.
  // The name is marked again because a context sharing the space may have released it since
  // NewList.
  glDeleteList(ctx, list->name);
  glMarkListName(ctx, list->name);
  uint32_t bucket = list->name % kListBuckets;
  list->next = space->buckets[bucket];
  space->buckets[bucket] = list;
  space->listCount += 1;
  ctx->compiling = nullptr;
  ctx->currentVector = (ctx->listMode & 2) ? gDispatch.render : ctx->savedVector;
  ctx->listMode = 0;
  ctx->fallbackChunk = nullptr;
  return 0;
}

int glExecDeleteLists(ServerContext* ctx, const uint8_t* request, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  if (ctx->insideBegin) return fail(ctx, 103, GL_INVALID_OPERATION);
  glFlushPacket(ctx);
  int32_t range = int32_t(load32(request + 12));
  if (range > 0) glDeleteListRange(ctx, load32(request + 8), range);
  return 0;
}

namespace {
int replyValue(ServerContext* ctx, uint32_t value) {
  glproto::GLReply reply{};
  reply.type = 1;
  reply.retval = value;
  glSendReply(ctx, &reply, sizeof reply, nullptr, 0);
  return 0;
}
}  // namespace

int glExecGenLists(ServerContext* ctx, const uint8_t* request, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  if (ctx->insideBegin) return fail(ctx, 104, GL_INVALID_OPERATION);
  glFlushPacket(ctx);
  return replyValue(ctx, glAllocListNames(ctx, int32_t(load32(request + 8))));
}

int glExecIsList(ServerContext* ctx, const uint8_t* request, uint32_t) {
  int r = glCheckContextTag(ctx);
  if (r) return r;
  if (ctx->insideBegin) return fail(ctx, 141, GL_INVALID_OPERATION);
  glFlushPacket(ctx);
  return replyValue(ctx, glIsListName(ctx, load32(request + 8)));
}

// ---- Render requests and replay ------------------------------------------------------------

namespace {

// A called list's primitives. Inside a compiled Begin they become the compiling list's
// own: a copy is recorded ahead of the open primitive's buffer, as direct execution draws
// them ahead of it, and drawn now only when the list is executed as it is compiled.
void callPackets(ServerContext* ctx, PacketBuffer* b) {
  if (!ctx->listMode || !ctx->compiling) {
    glSubmitPacket(ctx, b);
    return;
  }
  // The called list may be deleted before the one being compiled, so its buffer is copied rather
  // than shared.
  PacketBuffer* copy = glAllocPacket(kPacketList);
  if (!copy) {
    ctx->compiling->outOfMemory = 1;
    failRender(ctx, kPacketRecord, GL_OUT_OF_MEMORY);
    return;
  }
  copy->used = b->used;
  std::memcpy(copy->words, b->words, b->used);
  if (glRecordPacket(ctx, copy)) {
    GLfree(copy);
    return;
  }
  if (ctx->listMode & 2) glSubmitPacket(ctx, copy);
}

// Takes a record's work from the escape's budget; false, with GL_OUT_OF_MEMORY recorded
// once, when the budget cannot cover it.
bool chargeReplay(ServerContext* ctx, uint64_t bytes) {
  if (bytes < kReplayRecordCost) bytes = kReplayRecordCost;
  if (ctx->replayWork > kReplayBudget) return false;
  if (bytes > kReplayBudget - ctx->replayWork) {
    // One past the budget marks it as used up: the test above then refuses further records without
    // recording the error again.
    ctx->replayWork = kReplayBudget + 1;
    failRender(ctx, 1, GL_OUT_OF_MEMORY);
    return false;
  }
  ctx->replayWork += bytes;
  return true;
}

}  // namespace

// Replays one list through the current dispatch vector; a name without a list does nothing.
// Requests that call lists come back here through glExecCallList and glExecCallLists, which count
// the depth, while chargeReplay bounds the total work.
void glCallListExec(ServerContext* ctx, uint32_t name) {
  DisplayList* list = glFindList(ctx->lists, name);
  if (!list) return;
  for (ListChunk* c = list->chunks; c; c = c->next) {
    if (c->large) {
      if (!chargeReplay(ctx, c->used)) return;
      // A large record has its chunk to itself, with a 32-bit opcode at byte 4. The handler gets a
      // pointer to that opcode, so its arguments start at command + 4, just as they do for a small
      // record.
      uint32_t opcode = c->used >= 8 ? load32(c->data + 4) : glproto::kRenderOpcodes;
      if (opcode < glproto::kRenderOpcodes) ctx->currentVector[opcode](ctx, c->data + 4, c->used - 8);
      continue;
    }
    for (uint32_t at = 0; at + 4 <= c->used;) {
      const uint8_t* record = c->data + at;
      uint32_t len = uint32_t(record[0] | record[1] << 8);
      uint16_t opcode = uint16_t(record[2] | record[3] << 8);
      // A length below the 4-byte header would keep the loop from advancing properly, and one
      // beyond the chunk would read past it. Such a record ends this chunk, and replay goes on
      // with the next.
      if (len < 4 || len > c->used - at || opcode >= glproto::kRenderOpcodes) break;
      if (opcode == kPacketRecord) {
        PacketBuffer* b = len >= 8 ? glPacketAt(&list->packets, load32(record + 4)) : nullptr;
        // A packet record is charged for the buffer it draws as well as its own bytes: 8 for the
        // record and 4096 in the buffer cost 4104.
        if (!chargeReplay(ctx, b ? uint64_t(len) + b->used : len)) return;
        if (b) callPackets(ctx, b);
      } else {
        if (!chargeReplay(ctx, len)) return;
        glDispatchCommand(ctx, record, len - 4);
      }
      at += len;
    }
  }
}

int glExecCallList(ServerContext* ctx, const uint8_t* command, uint32_t) {
  // A list that calls itself ends here with an error instead of exhausting the stack.
  if (ctx->callListDepth >= kMaxListNesting) return failRender(ctx, 1, GL_INVALID_OPERATION);
  // A pending primitive goes ahead of the list's.
  if (!ctx->insideBegin && ctx->pendingPackets) glFlushPacket(ctx);
  ctx->callListDepth += 1;
  glCallListExec(ctx, load32(command + 4));
  ctx->callListDepth -= 1;
  return 0;
}

int glExecCallLists(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  if (ctx->callListDepth >= kMaxListNesting) return failRender(ctx, 2, GL_INVALID_OPERATION);
  int32_t n = int32_t(load32(command + 4));
  uint32_t type = load32(command + 8);
  uint32_t size = glCallListsNameBytes(type);
  if (size == 0) return failRender(ctx, 2, GL_INVALID_ENUM);
  if (n < 0 || uint64_t(n) * size > uint64_t(bodyBytes) - 8) return failRender(ctx, 2, GL_INVALID_VALUE);
  if (!ctx->insideBegin && ctx->pendingPackets) glFlushPacket(ctx);
  ctx->callListDepth += 1;
  const uint8_t* names = command + 12;
  // The list base is read again for each name, so a called list that changes it moves the names
  // that follow.
  for (int32_t i = 0; i < n; ++i) glCallListExec(ctx, glCallListsName(type, names + uint64_t(i) * size, listBase(ctx)));
  ctx->callListDepth -= 1;
  return 0;
}

int glExecListBase(ServerContext* ctx, const uint8_t* command, uint32_t) {
  listBase(ctx) = load32(command + 4);
  return 0;
}

// ---- Begin and End while compiling ---------------------------------------------------------

int glCompileBegin(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  uint32_t mode = load32(command + 4);
  if (mode > 9) ctx->listMode |= 4;
  // The primitive is captured into the list's packet buffers, its vertices taking the
  // in-Begin path of direct execution; without memory for the capture it is recorded as
  // it came, so that nothing of it is lost.
  if (!(ctx->listMode & 4)) {
    if (glBeginCapture(ctx, &ctx->capture, &ctx->pendingPackets, kPacketList, mode) == 0) {
      ctx->insideBegin = 1;
      ctx->currentVector = gDispatch.inPrim;
      return 0;
    }
    ctx->listMode |= 4;
  }
  if (!ctx->fallbackChunk && ctx->compiling) {
    // A pending packet buffer's record goes ahead of the primitive's replay point.
    if (ctx->pendingPackets) glCompilePacket(ctx);
    ListChunk* last = *ctx->compiling->tail;
    // Remembers where the recorded Begin will land. With 40 bytes used in an ordinary chunk, the
    // replay in glCompileEnd starts at byte 40.
    ctx->fallbackOffset = last && !last->large ? last->used : 0;
    ctx->fallbackChunk = last;
  }
  return glCompileRenderOp(ctx, command, bodyBytes);
}

int glCompileEnd(ServerContext* ctx, const uint8_t* command, uint32_t bodyBytes) {
  ctx->insideBegin = 0;
  int r = glCompileRenderOp(ctx, command, bodyBytes);
  if (!(ctx->listMode & 4)) return r;
  // Compile and execute: the fallback primitive runs once, replayed from its Begin.
  ListChunk* from = ctx->fallbackChunk;
  uint32_t offset = ctx->fallbackOffset;
  ctx->fallbackChunk = nullptr;
  ctx->listMode &= ~4u;
  if (!(ctx->listMode & 2) || !ctx->compiling) return r;
  // The Begin may have gone into a chunk that did not exist when the position was taken. No chunk
  // then means starting at the list's first, and a position at the chunk's end means starting at
  // the following one.
  if (!from || offset >= from->used) {
    from = from ? from->next : ctx->compiling->chunks;
    offset = 0;
  }
  uint32_t mode = ctx->listMode;
  RenderHandler* current = ctx->currentVector;
  // With the list mode at 0 and the render vector in place, the recorded requests are executed and
  // not compiled a second time. Both are put back after the loop.
  ctx->listMode = 0;
  ctx->currentVector = gDispatch.render;
  for (ListChunk* c = from; c; c = c->next, offset = 0) {
    if (c->large) {
      uint32_t opcode = load32(c->data + 4);
      if (opcode < glproto::kRenderOpcodes) ctx->currentVector[opcode](ctx, c->data + 4, c->used - 8);
      continue;
    }
    for (uint32_t at = offset; at + 4 <= c->used;) {
      const uint8_t* record = c->data + at;
      uint32_t len = uint32_t(record[0] | record[1] << 8);
      if (len < 4 || len > c->used - at) break;
      glDispatchCommand(ctx, record, len - 4);
      at += len;
    }
  }
  // Drawn before the list mode returns, so that the replayed primitive is not left pending for the
  // compile path to pick up.
  if (ctx->pendingPackets && !ctx->insideBegin) glFlushPacket(ctx);
  ctx->listMode = mode;
  ctx->currentVector = current;
  return r;
}
