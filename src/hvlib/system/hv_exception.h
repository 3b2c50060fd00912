// The library's exception family. Each carries its message as text; what() gives it to code that
// only knows std::exception, Message() to the library's own callers.
#pragma once

#include <exception>
#include <string>

namespace HvSystem {

class HvException : public std::exception {
  public:
    HvException() : HvException("HvException Occurred") {}
    explicit HvException(std::string message) : message_(std::move(message)) {}

    const char* what() const noexcept override { return message_.c_str(); }
    // The message as UTF-8 text.
    virtual const std::string& Message() const noexcept { return message_; }
    // The message as wide characters, for callers that work in wide text.
    std::wstring WideMessage() const;

  private:
    std::string message_;
};

class HvArgumentException : public HvException {
  public:
    HvArgumentException() = default;
    explicit HvArgumentException(std::string message) : HvException(std::move(message)) {}
};

class HvNotSupportedException : public HvException {
  public:
    HvNotSupportedException() : HvException("Not Supported") {}
    explicit HvNotSupportedException(std::string message) : HvException(std::move(message)) {}
};

class HvTypeException : public HvException {
  public:
    HvTypeException() = default;
    explicit HvTypeException(std::string message) : HvException(std::move(message)) {}
};

// UTF-8 to wide characters; a malformed sequence becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& utf8);

}  // namespace HvSystem
