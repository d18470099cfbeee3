-- The records of ZarnQLog log files with their channel, taken from the file
-- name: what precedes "_Log", "_Debug" or "_Error" and the time-stamped or
-- numbered forms of those (Main_09点05分03秒_Log_2.log, Main_Error.log).
-- lnav runs this file at its start.
CREATE VIEW IF NOT EXISTS zarnqlog_records AS
SELECT log_line, log_time, log_level, log_path,
       regexp_match(
           '^(.*?)_(?:\d\d点\d\d分\d\d秒_)?(?:(?:Log|Debug)(?:_frist|_\d+)?|Error(?:_\d\d点\d\d分\d\d秒(?:_\d+)?)?)\.log$',
           basename(log_path)) AS channel,
       level AS type, log_body AS text
  FROM zarnqlog_log;
