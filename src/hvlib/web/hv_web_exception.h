/*
 * Exception types for the web layer. HvWebException is an HvException with a default message.
 * HvHttpException adds the HTTP status behind the failure, which stays 0 unless the two-argument
 * constructor is given one.
 */
#pragma once

#include "hvlib/system/hv_exception.h"

namespace HvWeb {

class HvWebException : public HvSystem::HvException {
  public:
    HvWebException() : HvException("Web Exception") {}
    explicit HvWebException(std::string message) : HvException(std::move(message)) {}
};

class HvHttpException : public HvWebException {
  public:
    HvHttpException() : HvWebException("Http Exception") {}
    explicit HvHttpException(std::string message, int status = 0)
        : HvWebException(std::move(message)), status_(status) {}
    // The HTTP status that caused the failure, 0 when none.
    int Status() const { return status_; }

  private:
    int status_ = 0;
};

}  // namespace HvWeb
