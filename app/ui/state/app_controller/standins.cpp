#include "ui/state/app_controller/standins.h"

inline namespace controller_standin {

NoticeReadState NoticeReadState::fromJson(const Json& stored)
{
    NoticeReadState state;
    state.restore(stored);
    return state;
}

Json NoticeReadState::toJson() const
{
    if (!value_.is_null())
        return value_;
    Json empty = Json::object();
    empty["read"] = Json::array();
    empty["known"] = false;
    return empty;
}

}  // namespace controller_standin
