#pragma once

#include <KelvoProtocol/KelvoMessageCoding.h>
#include <KelvoProtocol/KelvoMessageEquality.h>

#include "kelvo.pb.h"
#include "terminal_state_v2.pb.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace kelvo {

// A message value whose copies share one storage until one of them changes (copy on write).
// States, screens and history pages reach megabytes and are handed from the stream to the
// replica to the renderer; a copy costs one reference. The unknown fields travel inside the
// shared message, which gives the same answers as keeping them beside it.
template <KelvoGeneratedMessage Message>
class KelvoSharedMessage {
public:
    // Every empty value refers to one default storage, made on first use.
    KelvoSharedMessage()
        : storage_(defaultStorage())
    {
    }
    explicit KelvoSharedMessage(Message message)
        : storage_(std::make_shared<Message>(std::move(message)))
    {
    }

    // Copies only; a move would leave a value without storage behind.
    KelvoSharedMessage(const KelvoSharedMessage&) = default;
    KelvoSharedMessage& operator=(const KelvoSharedMessage&) = default;

    static KelvoSharedMessage decode(std::string_view bytes) { return KelvoSharedMessage(decodeMessage<Message>(bytes)); }
    std::string encode() const { return encodeMessage(*storage_); }

    const Message& get() const noexcept { return *storage_; }
    const Message& operator*() const noexcept { return *storage_; }
    const Message* operator->() const noexcept { return storage_.get(); }

    // The message to change, made this value's own first. The reference is valid until this
    // value is next copied, assigned or changed through another call; do not keep it longer.
    Message& mutate()
    {
        if (storage_.use_count() == 1) {
            // Pairs with the release in the count decrement of a copy that was just dropped on
            // another thread, so that its last reads happen before our writes.
            std::atomic_thread_fence(std::memory_order_acquire);
        } else {
            storage_ = std::make_shared<Message>(*storage_);
        }
        return *storage_;
    }

    bool sharesStorageWith(const KelvoSharedMessage& other) const noexcept { return storage_ == other.storage_; }

    friend bool operator==(const KelvoSharedMessage& a, const KelvoSharedMessage& b)
    {
        return a.storage_ == b.storage_ || messagesEqual(*a.storage_, *b.storage_);
    }

    std::size_t hash() const { return messageHash(*storage_); }

private:
    static const std::shared_ptr<Message>& defaultStorage()
    {
        static const std::shared_ptr<Message> storage = std::make_shared<Message>();
        return storage;
    }

    std::shared_ptr<Message> storage_;
};

using KelvoSharedAttachResponse = KelvoSharedMessage<v1::AttachResponse>;
using KelvoSharedState = KelvoSharedMessage<terminal::v2::State>;
using KelvoSharedScreen = KelvoSharedMessage<terminal::v2::Screen>;
using KelvoSharedHistoryPage = KelvoSharedMessage<terminal::v2::HistoryPage>;

} // namespace kelvo

template <class Message>
struct std::hash<kelvo::KelvoSharedMessage<Message>> {
    std::size_t operator()(const kelvo::KelvoSharedMessage<Message>& value) const { return value.hash(); }
};
