"""Day sums of one health type with Python's sqlite3 and the local zone of TZ:
health_days.py DB TYPE prints {"YYYY-MM-DD": [count, sum], ...} as JSON.
Each sample counts on the local date of its start (seconds since 2001); a
day's values are added in start order, equal starts in table order."""
import json
import sqlite3
import sys
import time

db, data_type = sys.argv[1], int(sys.argv[2])
time.tzset()
con = sqlite3.connect("file:" + db + "?mode=ro", uri=True)
days = {}
for start, value in con.execute(
        "SELECT s.start_date, q.quantity FROM samples s JOIN quantity_samples q ON q.data_id = s.data_id"
        " WHERE s.data_type = ? ORDER BY s.start_date", (data_type,)):
    key = time.strftime("%Y-%m-%d", time.localtime(int(start) + 978307200))
    count, total = days.get(key, (0, 0.0))
    days[key] = (count + 1, total + value)
print(json.dumps(days))
