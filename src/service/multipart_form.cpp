#include "service/multipart_form.h"

#include <sys/mman.h>

#include <new>

namespace parcelora {

namespace {

// Each piece is a mapping of its own, so that a piece let go leaves the process at once: the
// allocator would keep it resident in its arena, and stalled bodies would still cost their pieces.
std::shared_ptr<char[]> map_piece() {
  void* at = ::mmap(nullptr, MultipartForm::piece_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (at == MAP_FAILED) throw std::bad_alloc();
  return std::shared_ptr<char[]>(static_cast<char*>(at),
                                 [](char* p) { ::munmap(p, MultipartForm::piece_size); });
}

// Free pieces kept by a worker for its next reads: a body that waits or ends gives its free pieces
// here, and the next read takes them without a mapping of its own. One per thread; the rest go.
constexpr std::size_t spare_limit = 1;
thread_local std::vector<std::shared_ptr<char[]>> spares;

std::shared_ptr<char[]> take_spare() {
  if (spares.empty()) return map_piece();
  std::shared_ptr<char[]> piece = std::move(spares.back());
  spares.pop_back();
  return piece;
}

void give_spare(std::shared_ptr<char[]> piece) {
  if (spares.size() < spare_limit) spares.push_back(std::move(piece));
}

}  // namespace

MultipartForm::MultipartForm(std::string_view boundary, BodySource& body) : reader_(boundary), body_(body) {}

// Pieces still lent stay with their holder, which frees them when done.
MultipartForm::~MultipartForm() { give_up_free_pieces(); }

boost::asio::awaitable<MultipartEvent> MultipartForm::next() {
  for (;;) {
    MultipartEvent ev = reader_.next();
    if (ev.kind != MultipartEvent::Kind::need_more) co_return ev;
    co_await read_more();
  }
}

boost::asio::awaitable<void> MultipartForm::read_more() {
  for (;;) {
    Slot* slot = co_await free_slot();
    const std::optional<std::size_t> n = co_await body_.read_ready(boost::asio::buffer(slot->piece.get(), piece_size));
    if (n) {
      if (*n == 0) reader_.finish();
      else reader_.feed(std::string_view(slot->piece.get(), *n));
      co_return;
    }
    if (co_await body_.wait(piece_size)) continue;
    // The client keeps the body waiting: once what it sent is written, the pieces go, so that a
    // stalled body costs no more than what the reader and the connection keep.
    co_await settle();
    give_up_free_pieces();
    co_await body_.wait(1);
  }
}

// A slot whose piece nobody holds, in turn; made when first needed, so that a small form takes
// one piece. One still held is never refilled: after waiting for its holder a few times, the slot
// takes a new piece and the held one stays with the holder.
boost::asio::awaitable<MultipartForm::Slot*> MultipartForm::free_slot() {
  take_back();
  for (std::size_t tries = 0;; ++tries) {
    for (std::size_t i = 1; i <= pieces; ++i) {
      Slot& slot = slots_[(turn_ + i) % pieces];
      if (slot.lent > 0) continue;
      turn_ = (turn_ + i) % pieces;
      if (!slot.piece) slot.piece = take_spare();
      co_return &slot;
    }
    if (holder_ == nullptr || tries >= pieces) {
      turn_ = (turn_ + 1) % pieces;
      slots_[turn_] = Slot{take_spare(), 0};
      co_return &slots_[turn_];
    }
    co_await holder_->wait_for_free_piece();
    take_back();
  }
}

// Until the holder has given back every piece lent to it.
boost::asio::awaitable<void> MultipartForm::settle() {
  take_back();
  for (std::size_t tries = 0; holder_ != nullptr && tries < pieces; ++tries) {
    bool lent = false;
    for (const Slot& slot : slots_) lent = lent || slot.lent > 0;
    if (!lent) co_return;
    co_await holder_->wait_for_free_piece();
    take_back();
  }
}

void MultipartForm::take_back() {
  if (holder_ == nullptr) return;
  for (const auto& returned : holder_->take_returned()) {
    for (Slot& slot : slots_) {
      if (slot.piece.get() == returned.get() && slot.lent > 0) {
        --slot.lent;
        break;
      }
    }
  }
}

void MultipartForm::give_up_free_pieces() {
  for (Slot& slot : slots_) {
    if (slot.piece && slot.lent == 0) give_spare(std::move(slot.piece));
    slot.piece.reset();
    slot.lent = 0;
  }
}

std::shared_ptr<const char[]> MultipartForm::lend(std::string_view data) {
  for (Slot& slot : slots_) {
    const char* at = slot.piece.get();
    if (at && data.data() >= at && data.data() + data.size() <= at + piece_size) {
      ++slot.lent;
      return slot.piece;
    }
  }
  return nullptr;
}

void MultipartForm::set_holder(PieceHolder* holder) {
  take_back();
  holder_ = holder;
}

}  // namespace parcelora
