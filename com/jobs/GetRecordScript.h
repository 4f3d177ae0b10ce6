#pragma once
// The script text of app.com.getRecord: picks the family download function
// from the logger's model text and connection kind and passes the call on.

#include <string>

namespace mirel::com {

// "app.com.getRecord = function(){...};" (UTF-8).
std::string MakeGetRecordScript();

}  // namespace mirel::com
