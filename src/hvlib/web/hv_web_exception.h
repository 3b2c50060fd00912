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
    explicit HvHttpException(std::string message) : HvWebException(std::move(message)) {}
};

}  // namespace HvWeb
