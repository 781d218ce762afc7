// The fixed names of the WeChat data in an extracted backup tree: folders,
// database files, queries and the texts the readers rely on. One place for
// every such value; the readers and their tests name them from here.
#pragma once

#include <string_view>

namespace tobrin::unback::wechat::words {

// Folders.
inline constexpr std::string_view kContainerFolder = "com.tencent.xin";
inline constexpr std::string_view kDocumentsFolder = "Documents";
// Account folders: 32 lower-case hexadecimal digits, but not this placeholder.
inline constexpr std::string_view kReservedAccountDir = "00000000000000000000000000000000";

// Databases of an account folder.
inline constexpr std::string_view kContactDb = "DB/WCDB_Contact.sqlite";
inline constexpr std::string_view kSessionDb = "session/session.db";
inline constexpr std::string_view kMessageDbFolder = "DB";
inline constexpr std::string_view kMessageDbPattern = "message_*.sqlite";
inline constexpr std::string_view kAuxDb = "fts/fts_message.db";
inline constexpr std::string_view kChatTablePrefix = "Chat_";
inline constexpr std::string_view kFriendTable = "Friend";
inline constexpr std::string_view kSessionTable = "SessionAbstract";

inline constexpr std::string_view kCountQuery = "SELECT count(*) FROM ";
inline constexpr std::string_view kTableListQuery = "SELECT name FROM sqlite_master WHERE type = 'table'";

// Contacts: the user name and the type, then the columns that not every
// version's table has, each read as its stand-in where it is missing. The
// phone text and the adding time sit in dbContactLocal and dbContactOther.
inline constexpr std::string_view kContactQueryHead = "SELECT userName, type";
struct OptionalColumn {
  std::string_view name, absent;
};
inline constexpr OptionalColumn kContactOptionalColumns[] = {{"typeExt", "0"},
                                                             {"dbContactRemark", "X''"},
                                                             {"dbContactLocal", "X''"},
                                                             {"dbContactOther", "X''"},
                                                             {"dbContactHeadImage", "X''"}};
inline constexpr std::string_view kNameQuery = "SELECT userName, dbContactRemark FROM Friend";
inline constexpr std::string_view kHeadImageQuery = "SELECT dbContactHeadImage FROM Friend WHERE userName = ?1";
inline constexpr std::string_view kAllHeadImagesQuery = "SELECT userName, dbContactHeadImage FROM Friend";
inline constexpr std::string_view kChatRoomQuery = "SELECT dbContactChatRoom FROM Friend WHERE userName = ?1";
inline constexpr std::string_view kPhonePattern = "\\+?[0-9][0-9 \\-]{5,18}[0-9]";
inline constexpr std::string_view kMemberNicknamePattern =
    "<Member UserName=\"([^\"]+)\"[^>]*>\\s*(?:<[A-Za-z]+>[^<]*</[A-Za-z]+>\\s*)*?<DisplayName>([^<]*)</DisplayName>";
inline constexpr std::string_view kMemberPattern = "<Member UserName=\"([^\"]+)\"";
inline constexpr std::string_view kSenderPattern = "^[A-Za-z0-9_][A-Za-z0-9_.@\\-]*$";
inline constexpr std::string_view kGroupSuffix = "@chatroom";
// The owner's file-transfer chat: a chat with real content, never a friend.
inline constexpr std::string_view kFileTransferChat = "filehelper";
inline constexpr std::string_view kOfficialPrefix = "gh_";

// Chats.
inline constexpr std::string_view kSessionQuery =
    "SELECT UsrName, UnReadCount, CreateTime FROM SessionAbstract ORDER BY CreateTime DESC, rowid";
inline constexpr std::string_view kOwnChatLabelKey = "wechat_own_chat";

// Messages: newest first, so that growing offsets reach earlier messages.
inline constexpr std::string_view kMessageQuery =
    "SELECT MesLocalID, MesSvrID, CreateTime, Des, Type, Status, Message FROM {} "
    "ORDER BY CreateTime DESC, MesLocalID DESC";
inline constexpr std::string_view kPagingClause = " LIMIT ?1 OFFSET ?2";
inline constexpr std::string_view kImageFolder = "Img";
inline constexpr std::string_view kVideoFolder = "Video";
inline constexpr std::string_view kAudioFolder = "Audio";
inline constexpr std::string_view kPictureName = "{}.pic";
inline constexpr std::string_view kClipName = "{}.mov";
inline constexpr std::string_view kVideoName = "{}.mp4";
inline constexpr std::string_view kPosterName = "{}.video_thum";
inline constexpr std::string_view kVoiceExtensions[] = {".aud", ".amr", ".silk", ".m4a", ".mp3",
                                                        ".wav", ".aac", ".ogg", ".opus"};

// The auxiliary text index.
inline constexpr std::string_view kAuxKeyQuery = "SELECT chatId, shard FROM chat_key WHERE keyName = ?1";
inline constexpr std::string_view kAuxIndexQuery =
    "SELECT docRowId, tableNo FROM message_index WHERE chatId = ?1 AND localId = ?2";
inline constexpr std::string_view kAuxIndexedTable = "fts_message_table_{}";
inline constexpr std::string_view kAuxIndexedQuery =
    "SELECT content FROM {} WHERE rowid = ?1 AND localId = ?2 AND chatId = ?3";
inline constexpr std::string_view kAuxShardTable = "message_text_{}";
inline constexpr std::string_view kAuxShardQuery = "SELECT content FROM {} WHERE localId = ?1 AND chatId = ?2";

// Avatars.
inline constexpr std::string_view kShareFolder = "share";
inline constexpr std::string_view kSessionFolder = "session";
inline constexpr std::string_view kHeadImgFolder = "headImg";
inline constexpr std::string_view kPicExtension = ".pic";
inline constexpr std::string_view kAvatarHostSuffixes[] = {"qlogo.cn", "qpic.cn"};
// Account files that name the owner's head image: below the documents folder.
inline constexpr std::string_view kAccountInfoFolder = "MMappedKV";
inline constexpr std::string_view kAccountInfoPrefix = "mmsetting.archive.";
inline constexpr std::string_view kAccountInfoStrip = "mmsetting.archive.";
inline constexpr std::string_view kAccountInfoCrc = ".crc";
inline constexpr std::string_view kHeadImageUrlPattern = "https?://[A-Za-z0-9.\\-]+/[A-Za-z0-9_./\\-]*[A-Za-z0-9_]";

// Display texts: the summary of a system message, the title of an app
// message (group 1) and the markers of content the viewer cannot show.
inline constexpr std::string_view kSystemSummaryPattern =
    "[^<>\\n]{0,64}?(?:撤回了一条消息|recalled a message|拍了拍[^<>\\n]{0,64}|加入了群聊|joined the group chat)";
inline constexpr std::string_view kAppTitlePattern = "<title>(?:<!\\[CDATA\\[)?(.*?)(?:\\]\\]>)?</title>";
inline constexpr std::string_view kMarkers[] = {"<weappinfo>", "<wcpayinfo>", "<finderFeed>"};

// Catalogue keys of the display texts.
inline constexpr std::string_view kUndecodedKey = "export_wechat_text_undecoded";
inline constexpr std::string_view kEmptyTextKey = "export_wechat_text_empty";
inline constexpr std::string_view kAppMarkerKey = "export_wechat_app_unsupported";
inline constexpr std::string_view kAppFallbackKey = "export_wechat_app_unparsed";
inline constexpr std::string_view kSystemFallbackKey = "export_wechat_system_unparsed";
inline constexpr std::string_view kOtherMarkerKey = "export_wechat_msg_unsupported";
inline constexpr std::string_view kUnknownTypeKey = "export_wechat_msg_unknown";

// Zstandard dictionaries: this folder beside the executable.
inline constexpr std::string_view kDictionaryFolder = "zstd-dicts";

}  // namespace tobrin::unback::wechat::words
