/*
 * FirstUser fills every profile field and sets no cookies; SecondUser sets only ids, password and
 * two cookies, leaving every other field at LobbyUser's defaults.
 */
#include "support/Users.h"

namespace voztest {

vozlobby::LobbyUser FirstUser() {
    vozlobby::LobbyUser user;
    user.userId = kFirstUserId;
    user.password = kFirstUserPassword;
    user.gender = 1;
    user.uniqueId = "U10001";
    user.vemtaId = "V10001";
    user.birthday = "1990-05-07";
    user.enrollTime = "2008-01-02 03:04:05";
    user.avatar = "1|2|3|4|5|6|7|8|9|10|11|12|13|14|15|16|17|18|19|20|21|22|23|24|25|26";
    user.isFilled = true;
    user.newFcmUser = false;
    return user;
}

vozlobby::LobbyUser SecondUser() {
    vozlobby::LobbyUser user;
    user.userId = kSecondUserId;
    user.password = kSecondUserPassword;
    user.uniqueId = "U10002";
    user.vemtaId = "V10002";
    user.cookies = {"vozsid=def; path=/", "b=2; path=/lobby"};
    return user;
}

}  // namespace voztest
