"""Fixtures of the WeChat reader benchmarks, added to a wechat_tree.py tree
by Python's sqlite3 and hashlib:
  wechat_ref.py chats TREE N DBS   N chats of account A, their message tables
                                   spread over DBS message databases."""
import hashlib
import os
import sqlite3
import sys


def md5(s):
    return hashlib.md5(s.encode()).hexdigest()


def chats(tree, n, dbs):
    account = os.path.join(tree, "Apps", "com.tencent.xin", "Documents", md5("wxid_owner_a"))
    session = sqlite3.connect(os.path.join(account, "session", "session.db"))
    cons = [sqlite3.connect(os.path.join(account, "DB", "message_%d.sqlite" % (1 + d))) for d in range(dbs)]
    for i in range(n):
        user = "wxid_bench_%03d" % i
        session.execute("INSERT INTO SessionAbstract VALUES (?, ?, ?)", (user, i % 3, 1600000000 + i))
        con = cons[i % dbs]
        table = "Chat_" + md5(user)
        con.execute("CREATE TABLE %s (MesLocalID INTEGER PRIMARY KEY, MesSvrID INTEGER, CreateTime INTEGER, "
                    "Des INTEGER, Type INTEGER, Status INTEGER, Message BLOB)" % table)
        con.executemany("INSERT INTO %s VALUES (?, ?, ?, 1, 1, 2, ?)" % table,
                        [(k, 1000 + k, 1600000000 + k, b"hello %d" % k) for k in range(1, 1 + 20 + i % 30)])
    for con in cons + [session]:
        con.commit()
        con.close()


if __name__ == "__main__":
    if sys.argv[1] == "chats":
        chats(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown fixture " + sys.argv[1])
