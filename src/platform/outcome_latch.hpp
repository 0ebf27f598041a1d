#pragma once

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/system_executor.hpp>

namespace oriel::platform {

// A one-shot outcome (a value or an exception) that any number of waiters await. The first
// `setValue` or `setError` wins; later ones are ignored. Waiters resume on their own executor, never
// inside the call that sets the outcome. A wait has no cancellation hook: it ends only with the
// outcome. Not thread-safe: use it from one strand.
template <class T>
class OutcomeLatch {
public:
    using Signature = void(std::exception_ptr, T);

    bool isSet() const { return set_; }

    void setValue(T value) {
        if (set_) {
            return;
        }
        set_ = true;
        value_ = std::move(value);
        release();
    }

    void setError(std::exception_ptr error) {
        if (set_) {
            return;
        }
        set_ = true;
        error_ = std::move(error);
        release();
    }

    template <class Token>
    auto asyncWait(Token&& token) {
        return boost::asio::async_initiate<Token, Signature>(
            [this](auto handler) {
                auto executor = boost::asio::prefer(
                    boost::asio::get_associated_executor(handler, boost::asio::system_executor()),
                    boost::asio::execution::outstanding_work.tracked);
                Waiter waiter{boost::asio::any_io_executor{std::move(executor)}, std::move(handler)};
                if (set_) {
                    resume(std::move(waiter));
                } else {
                    waiters_.push_back(std::move(waiter));
                }
            },
            token);
    }

private:
    struct Waiter {
        boost::asio::any_io_executor executor;
        boost::asio::any_completion_handler<Signature> handler;
    };

    void release() {
        auto waiters = std::move(waiters_);
        waiters_.clear();
        for (auto& waiter : waiters) {
            resume(std::move(waiter));
        }
    }

    void resume(Waiter waiter) {
        auto executor = waiter.executor;
        boost::asio::post(executor, [handler = std::move(waiter.handler), error = error_,
                                     value = value_ ? *value_ : T{}]() mutable {
            std::move(handler)(error, std::move(value));
        });
    }

    bool set_ = false;
    std::optional<T> value_;
    std::exception_ptr error_;
    std::vector<Waiter> waiters_;
};

} // namespace oriel::platform
