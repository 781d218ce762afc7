// The fixed names of the WhatsApp data in an extracted backup tree: the
// containers, databases, queries and the texts the readers rely on.
#pragma once

#include <string_view>

namespace tobrin::unback::whatsapp::words {

inline constexpr std::string_view kContainers[] = {"group.net.whatsapp.WhatsApp.shared",
                                                   "group.net.whatsapp.WhatsAppSMB.shared"};
inline constexpr std::string_view kChatDb = "ChatStorage.sqlite";
inline constexpr std::string_view kProfileFolder = "Media/Profile";
inline constexpr std::string_view kMessageFolder = "Message";
inline constexpr std::string_view kPreferences = "Library/Preferences/group.net.whatsapp.WhatsApp.shared.plist";
inline constexpr std::string_view kOwnJid = "OwnJabberID";
inline constexpr std::string_view kLastOwnJid = "LastOwnJabberID";

// Further identifiers of the owner, and stored profile photos.
inline constexpr std::string_view kIdentityDb = "LID.sqlite";
inline constexpr std::string_view kIdentitySuffix = "@s.whatsapp.net";
inline constexpr std::string_view kIdentityQuery = "SELECT ZLID FROM ZWALIDMAPPING WHERE ZPHONENUMBER = ?1";
inline constexpr std::string_view kPhotoDb = "ProfilePictures.sqlite";
inline constexpr std::string_view kPhotoQuery = "SELECT ZIMAGEDATA FROM ZWAPROFILEPICTURE WHERE ZJID = ?1";
inline constexpr std::string_view kOwnerPictures[] = {"Photo.jpg", "Photo.thumb"};
inline constexpr std::string_view kPictureSuffix = ".jpeg";

// Display names: the push names win over the group members' contact names.
inline constexpr std::string_view kPushNameQuery = "SELECT ZJID, ZPUSHNAME FROM ZWAPROFILEPUSHNAME";
inline constexpr std::string_view kMemberNameQuery = "SELECT ZMEMBERJID, ZCONTACTNAME FROM ZWAGROUPMEMBER";

inline constexpr std::string_view kGroupSuffix = "@g.us";

// Every column gets a value: real databases hold NULLs where a column does not apply.
// The chats, newest first, and in one pass over every message the last one of
// each chat (the greatest date, then the greatest key). One pass keeps the
// list's time independent of the indexes a database happens to have: a
// lookup per chat scans every message of every chat when none leads with
// ZCHATSESSION.
inline constexpr std::string_view kChatQuery =
    "SELECT s.Z_PK, s.ZCONTACTJID, COALESCE(s.ZPARTNERNAME, ''), CAST(COALESCE(s.ZLASTMESSAGEDATE, 0) AS REAL), "
    "COALESCE(s.ZMESSAGECOUNTER, 0), COALESCE(s.ZLASTMESSAGETEXT, '') "
    "FROM ZWACHATSESSION s WHERE s.ZCONTACTJID IS NOT NULL ORDER BY s.ZLASTMESSAGEDATE DESC, s.Z_PK";
inline constexpr std::string_view kLastMessageQuery =
    "SELECT COALESCE(ZMESSAGETYPE, 0), COALESCE(ZGROUPEVENTTYPE, 0), ZCHATSESSION, ZMESSAGEDATE, Z_PK "
    "FROM ZWAMESSAGE NOT INDEXED";
// The message rows of a chat: the columns and the joins that complete them,
// then either of two filters (see kSessionQuery). The macros only spell the
// shared literal pieces once.
#define TOBRIN_WA_MESSAGE_COLUMNS                                                                                 \
  "SELECT m.Z_PK, COALESCE(m.ZTEXT, ''), CAST(COALESCE(m.ZMESSAGEDATE, 0) AS REAL), COALESCE(m.ZISFROMME, 0), "   \
  "COALESCE(m.ZMESSAGETYPE, 0), COALESCE(g.ZMEMBERJID, ''), COALESCE(i.ZMEDIALOCALPATH, ''), "                    \
  "COALESCE(i.ZTHUMBNAILLOCALPATH, ''), COALESCE(i.ZXMPPTHUMBPATH, ''), "                                         \
  "CAST(COALESCE(i.ZMOVIEDURATION, 0) AS INTEGER), COALESCE(m.ZGROUPEVENTTYPE, 0), COALESCE(g.ZMEMBERJID, ''), " \
  "COALESCE(m.ZSTANZAID, ''), COALESCE(i.ZTITLE, '') "
#define TOBRIN_WA_MESSAGE_JOINS \
  "LEFT JOIN ZWAGROUPMEMBER g ON g.Z_PK = m.ZGROUPMEMBER LEFT JOIN ZWAMEDIAITEM i ON i.Z_PK = m.ZMEDIAITEM "
#define TOBRIN_WA_NEWEST_FIRST "ORDER BY m.ZMESSAGEDATE DESC, m.Z_PK DESC"
inline constexpr std::string_view kMessageQuery =
    TOBRIN_WA_MESSAGE_COLUMNS "FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION "
    TOBRIN_WA_MESSAGE_JOINS "WHERE s.ZCONTACTJID = ?1 " TOBRIN_WA_NEWEST_FIRST;
// The same rows when the JID has one session, by its key: along an index of
// (session, date) SQLite reads them in order instead of sorting the whole
// chat, and it scans no other chat's messages.
inline constexpr std::string_view kSessionMessageQuery =
    TOBRIN_WA_MESSAGE_COLUMNS "FROM ZWAMESSAGE m " TOBRIN_WA_MESSAGE_JOINS "WHERE m.ZCHATSESSION = ?1 "
    TOBRIN_WA_NEWEST_FIRST;
#undef TOBRIN_WA_MESSAGE_COLUMNS
#undef TOBRIN_WA_MESSAGE_JOINS
#undef TOBRIN_WA_NEWEST_FIRST
// At most two sessions of a JID: one means kSessionMessageQuery gives the rows.
inline constexpr std::string_view kSessionQuery = "SELECT Z_PK FROM ZWACHATSESSION WHERE ZCONTACTJID = ?1 LIMIT 2";
// The rows of either query, counted up front so a whole chat is stored without regrowing.
inline constexpr std::string_view kMessageCountQuery =
    "SELECT COUNT(*) FROM ZWAMESSAGE m JOIN ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION WHERE s.ZCONTACTJID = ?1";
inline constexpr std::string_view kSessionMessageCountQuery = "SELECT COUNT(*) FROM ZWAMESSAGE WHERE ZCHATSESSION = ?1";
inline constexpr std::string_view kPagingClause = " LIMIT ?2 OFFSET ?3";
// The whole chat needs no paging, so it is read oldest first instead of being reversed.
inline constexpr std::string_view kNewestFirstOrder = "ORDER BY m.ZMESSAGEDATE DESC, m.Z_PK DESC";
inline constexpr std::string_view kOldestFirstOrder = "ORDER BY m.ZMESSAGEDATE, m.Z_PK";
static_assert(kMessageQuery.ends_with(kNewestFirstOrder) && kSessionMessageQuery.ends_with(kNewestFirstOrder));
// The caption of a picture or video, in a column older media tables lack:
// read as empty there.
inline constexpr std::string_view kMediaTable = "ZWAMEDIAITEM";
inline constexpr std::string_view kCaptionColumn = "ZTITLE";
inline constexpr std::string_view kCaptionSelected = "COALESCE(i.ZTITLE, '')";
inline constexpr std::string_view kNoCaption = "''";
static_assert(kMessageQuery.find(kCaptionSelected) != std::string_view::npos &&
              kSessionMessageQuery.find(kCaptionSelected) != std::string_view::npos);

inline constexpr std::string_view kOtherMediaKind = "file";
inline constexpr std::string_view kSubjectEvent = "group_welcome";
inline constexpr std::string_view kMemberJoinedEvent = "member_joined";

// Calls.
inline constexpr std::string_view kCallDb = "CallHistory.sqlite";
// The group, peer and caller JIDs of a call entry, in its table's own form
// of their names (the bare name, or the name with "STRING" as the call's
// own identifier has it): {} for each, the column or an empty text.
inline constexpr std::string_view kCallEntryTable = "ZWAAGGREGATECALLEVENT";
inline constexpr std::string_view kCallJidColumns[] = {"ZGROUPJID", "ZPEERJID", "ZCALLERJID"};
inline constexpr std::string_view kCallJidOtherSuffix = "STRING";
inline constexpr std::string_view kCallQuery =
    "SELECT e.Z_PK, COALESCE(e.ZAGGREGATECALLEVENT, 0), COALESCE(e.ZCALLIDSTRING, ''), "
    "CAST(COALESCE(e.ZDATE, 0) AS REAL), CAST(COALESCE(e.ZDURATION, 0) AS REAL), {}, {}, {}, "
    "COALESCE(a.ZINCOMING, 0), COALESCE(a.ZMISSED, 0), "
    "COALESCE(a.ZVIDEO, 0) FROM ZWACDCALLEVENT e LEFT JOIN ZWAAGGREGATECALLEVENT a ON a.Z_PK = e.ZAGGREGATECALLEVENT "
    "ORDER BY e.Z_PK";
inline constexpr std::string_view kCallChatQuery =
    "SELECT COALESCE(m.ZSTANZAID, ''), COALESCE(m.ZISFROMME, 0), COALESCE(s.ZCONTACTJID, '') FROM ZWAMESSAGE m "
    "JOIN ZWACHATSESSION s ON s.Z_PK = m.ZCHATSESSION WHERE m.ZMESSAGETYPE = 59 ORDER BY m.Z_PK";

// Names of the call list and the title of one chat.
inline constexpr std::string_view kChatNameQuery =
    "SELECT COALESCE(ZCONTACTJID, ''), COALESCE(ZPARTNERNAME, '') FROM ZWACHATSESSION ORDER BY Z_PK";
inline constexpr std::string_view kChatTitleQuery =
    "SELECT COALESCE(ZPARTNERNAME, '') FROM ZWACHATSESSION WHERE ZCONTACTJID = ?1 ORDER BY Z_PK LIMIT 1";

// Business profiles.
inline constexpr std::string_view kBizFolder = "Biz";
inline constexpr std::string_view kBizDb = "BusinessProfiles.sqlite";
inline constexpr std::string_view kProfileQuery =
    "SELECT Z_PK, COALESCE(ZBUSINESSDESCRIPTION, ''), COALESCE(ZADDRESS, ''), COALESCE(ZPROFILEDATA, X''), "
    "COALESCE(ZWEBSITE, ''), COALESCE(ZEMAIL, ''), COALESCE(CAST(ZMEMBERSINCE AS TEXT), '') "
    "FROM ZWABIZPROFILE WHERE ZJID = ?1 ORDER BY Z_PK LIMIT 1";
inline constexpr std::string_view kProfileNameQuery =
    "SELECT ZNAME FROM ZWABIZPROFILE WHERE ZJID = ?1 ORDER BY Z_PK LIMIT 1";
inline constexpr std::string_view kProfileCategoryQuery =
    "SELECT COALESCE(ZDISPLAYNAME, '') FROM ZWABIZCATEGORY WHERE ZPROFILE = ?1 ORDER BY Z_PK";

}  // namespace tobrin::unback::whatsapp::words
