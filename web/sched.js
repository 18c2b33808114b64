// The Scheduled Reports screen arrives with scheduled reports.
