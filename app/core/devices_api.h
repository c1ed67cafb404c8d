// The devices client's variant of the error-body rule. The client itself
// builds on this.
#pragma once

#include "core/http_result.h"
#include "core/json_read.h"

class DevicesApiClient {
public:
    // The decoded JSON object of a 2xx answer (an empty 2xx body is an empty
    // object); otherwise throws a member of the API error family.
    static Json decode(const HttpResult& result);
};
