import openpyxl
wb = openpyxl.Workbook()
notes = wb.active
notes.title = "Notes"
notes["A1"] = "Register of site 7, made in a spreadsheet program"
c = wb.create_sheet("converters")
c.append(["mac", "ip", "name", "port", "serial"])
c.append(["00-1A-2B-00-00-01", "10.0.0.1", "Pump hall\tA   east", 502, "9600,8,N,1"])
c.append(["00-1a-2b-00-00-02", "10.0.0.2", "00123", 4001, "19200,8,E,1"])
c.append(["001A2B000003", "10.0.0.3", "Café \"Ωμέγα\"\nline two", "502", None])
c.append([])
c.append(["00:1A:2B:00:00:04", "10.0.0.4", "泵站 😀", 502, "9600,8,N,1"])
a = wb.create_sheet("analyzers")
a.append(["converter_mac", "modbus_no", "name", "ctrf", "description"])
a.append(["00-1A-2B-00-00-01", 1, "Main", "100/5", "1E5"])
a.append(["00-1A-2B-00-00-01", 2, "Spare", "1/5", "  two  spaces  "])
a.append(["00-1A-2B-00-00-04", 7, "Gas", "", "=not a formula"])
a["E4"].data_type = "s"
wb.save("source.xlsx")
