// The file-kind table, one line per row in row order (the order decides the
// order in which kinds register their signatures).
//   KIND_BUILT(key): the recogniser module defines file_kind_<key> with its
//     register_<key>.
//   KIND_TODO(key, extension, description, min_header_distance, max_filesize,
//     recover, enable_by_default): the row's module is not built yet; the table
//     defines its descriptor without a registration, so it registers nothing.
// Adding a module: its source file ends in file_kind_<key>, and its line here
// becomes KIND_BUILT(key).
// (no include guard: included once per expansion)
KIND_BUILT(custom)  // 0
KIND_BUILT(1cd)  // 1
KIND_BUILT(7z)  // 2
KIND_BUILT(db)  // 3
KIND_BUILT(a)  // 4
KIND_BUILT(abcdp)  // 5
KIND_BUILT(accdb)  // 6
KIND_BUILT(ace)  // 7
KIND_BUILT(ab)  // 8
KIND_BUILT(ahn)  // 9
KIND_BUILT(aif)  // 10
KIND_BUILT(all)  // 11
KIND_BUILT(als)  // 12
KIND_BUILT(amd)  // 13
KIND_BUILT(amr)  // 14
KIND_BUILT(apa)  // 15
KIND_BUILT(ape)  // 16
KIND_BUILT(apple)  // 17
KIND_BUILT(arj)  // 18
KIND_BUILT(asf)  // 19
KIND_BUILT(asm)  // 20
KIND_BUILT(atd)  // 21
KIND_BUILT(au)  // 22
KIND_BUILT(bac)  // 23
KIND_BUILT(bim)  // 24
KIND_BUILT(bkf)  // 25
KIND_BUILT(blend)  // 26
KIND_BUILT(bmp)  // 27
KIND_BUILT(bz2)  // 28
KIND_BUILT(cab)  // 29
KIND_BUILT(caf)  // 30
KIND_BUILT(cam)  // 31
KIND_BUILT(catdrawing)  // 32
KIND_BUILT(cdt)  // 33
KIND_BUILT(chm)  // 34
KIND_BUILT(class)  // 35
KIND_BUILT(comicdoc)  // 36
KIND_BUILT(cp)  // 37
KIND_BUILT(cow)  // 38
KIND_BUILT(crw)  // 39
KIND_BUILT(ctg)  // 40
KIND_BUILT(cwk)  // 41
KIND_BUILT(d2s)  // 42
KIND_BUILT(dar)  // 43
KIND_BUILT(dat)  // 44
KIND_BUILT(dbf)  // 45
KIND_BUILT(dbn)  // 46
KIND_BUILT(ddf)  // 47
KIND_BUILT(dex)  // 48
KIND_BUILT(diskimage)  // 49
KIND_BUILT(fatdir)  // 50
KIND_BUILT(djv)  // 51
KIND_BUILT(dmp)  // 52
KIND_BUILT(drw)  // 53
KIND_BUILT(doc)  // 54
KIND_BUILT(dpx)  // 55
KIND_BUILT(ds2)  // 56
KIND_BUILT(dsc)  // 57
KIND_BUILT(dss)  // 58
KIND_BUILT(dta)  // 59
KIND_BUILT(dump)  // 60
KIND_BUILT(dv)  // 61
KIND_BUILT(dwg)  // 62
KIND_BUILT(dxf)  // 63
KIND_BUILT(e01)  // 64
KIND_BUILT(ecryptfs)  // 65
KIND_BUILT(edb)  // 66
KIND_BUILT(elf)  // 67
KIND_BUILT(emf)  // 68
KIND_BUILT(evt)  // 69
KIND_BUILT(exe)  // 70
KIND_BUILT(exs)  // 71
KIND_BUILT(ext2sb)  // 72
KIND_BUILT(ext)  // 73
KIND_BUILT(fat)  // 74
KIND_BUILT(fbk)  // 75
KIND_BUILT(fcp)  // 76
KIND_BUILT(fcs)  // 77
KIND_BUILT(fdb)  // 78
KIND_BUILT(fh10)  // 79
KIND_BUILT(fh5)  // 80
KIND_BUILT(sparseimage)  // 81
KIND_BUILT(fits)  // 82
KIND_BUILT(flac)  // 83
KIND_BUILT(flp)  // 84
KIND_BUILT(flv)  // 85
KIND_BUILT(fob)  // 86
KIND_BUILT(fp5)  // 87
KIND_BUILT(fp7)  // 88
KIND_BUILT(freeway)  // 89
KIND_BUILT(frm)  // 90
KIND_BUILT(fs)  // 91
KIND_BUILT(gam)  // 92
KIND_BUILT(gct)  // 93
KIND_BUILT(gho)  // 94
KIND_BUILT(gif)  // 95
KIND_BUILT(gm6)  // 96
KIND_BUILT(gp5)  // 97
KIND_BUILT(gpg)  // 98
KIND_BUILT(gz)  // 99
KIND_BUILT(hdf)  // 100
KIND_BUILT(hds)  // 101
KIND_BUILT(hr9)  // 102
KIND_BUILT(icc)  // 103
KIND_BUILT(ico)  // 104
KIND_BUILT(ifo)  // 105
KIND_BUILT(imb)  // 106
KIND_BUILT(indd)  // 107
KIND_BUILT(iso)  // 108
KIND_BUILT(it)  // 109
KIND_BUILT(itu)  // 110
KIND_BUILT(jpg)  // 111
KIND_TODO(kdb, "kdb", "KeePassX", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 112
KIND_TODO(ldf, "ldf", "Microsoft SQL Server Log Data File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 113
KIND_TODO(logic, "logic", "Apple Logic Studio", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 114
KIND_TODO(lnk, "lnk", "MS Windows Link", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 115
KIND_TODO(lso, "lso", "Logic Platinum File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 116
KIND_TODO(lxo, "lxo", "lxo/lwo 3d model", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 117
KIND_TODO(lzo, "lzo", "lzo archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 118
KIND_BUILT(m2ts)  // 119
KIND_TODO(mat, "mat", "Matlab", 0, 10485760ULL, 1, 1)  // 120
KIND_TODO(max, "max", "PaperPort", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 121
KIND_TODO(mb, "mb", "Maya", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 122
KIND_TODO(mcd, "mcd", "VectorWorks", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 123
KIND_BUILT(mdb)  // 124
KIND_TODO(mdf, "mdf", "Microsoft SQL Server Master Database File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 125
KIND_TODO(mfa, "mfa", "The Games Factory Multimedia Fusion Files", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 126
KIND_TODO(mfg, "mfg", "Pro/ENGINEER Manufacturing", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 127
KIND_TODO(mid, "mid", "MIDI Musical Instrument Digital Interface", 0, 52428800ULL, 1, 1)  // 128
KIND_TODO(mk5, "mk5", "Custom CAD-CAM", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 129
KIND_TODO(mkv, "mkv", "Matroska", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 130
KIND_BUILT(mov)  // 131
KIND_BUILT(mp3)  // 132
KIND_BUILT(mpg)  // 133
KIND_TODO(mrw, "mrw", "Minolta Raw picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 134
KIND_TODO(mus, "mus", "Finale Music Score", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 135
KIND_TODO(myo, "myo", "Mind Your Own Business", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 136
KIND_TODO(myi, "MYI", "MySQL (myi/frm)", 0, 0ULL, 1, 1)  // 137
KIND_TODO(mxf, "mxf", "Material Exchange Format", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 138
KIND_TODO(nds, "nds", "Nintendo DS Game ROM Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 139
KIND_TODO(njx, "njx", "NJStar Document", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 140
KIND_TODO(nk2, "nk2", "Outlook Nickfile", 0, 104857600ULL, 1, 1)  // 141
KIND_TODO(nsf, "nsf", "Lotus Notes", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 142
KIND_TODO(oci, "oci", "OpenCanvas Image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 143
KIND_TODO(ogg, "ogg", "OGG audio", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 144
KIND_TODO(one, "one", "Microsoft OneNote", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 145
KIND_TODO(orf, "orf", "Olympus Raw Format picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 146
KIND_TODO(paf, "paf", "Personal Ancestral File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 147
KIND_TODO(pap, "pap", "Papyrus word file", 0, 1048576ULL, 1, 1)  // 148
KIND_TODO(par2, "par2", "parchive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 149
KIND_TODO(pcap, "pcap", "tcpdump capture file", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 150
KIND_TODO(pct, "pct", "Macintosh Picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 151
KIND_TODO(pcx, "pcx", "PCX bitmap image", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 152
KIND_BUILT(pdf)  // 153
KIND_TODO(pds, "pds", "Reson - Sonar Data", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 154
KIND_TODO(pfx, "pfx", "PKCS#12 keys", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 155
KIND_BUILT(png)  // 156
KIND_TODO(pnm, "pnm", "Netpbm (PBM/PGM/PPM)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 157
KIND_TODO(prc, "prc", "PalmOS application", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 158
KIND_TODO(prt, "prt", "Pro/ENGINEER Model", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 159
KIND_TODO(ps, "ps", "PostScript or Encapsulated PostScript document", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 160
KIND_BUILT(psd)  // 161
KIND_TODO(psf, "psf", "Print Shop", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 162
KIND_TODO(psp, "psp", "Paint Shop Pro Image File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 163
KIND_TODO(pst, "pst", "Outlook (pst/wab/dbx)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 164
KIND_TODO(ptb, "ptb", "PowerTab", 0, 10485760ULL, 1, 1)  // 165
KIND_TODO(ptf, "ptf", "Pro Tools session File", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 166
KIND_TODO(pyc, "pyc", "Python Compiled Script", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 167
KIND_TODO(pzf, "pzf", "GraphPrism 4", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 168
KIND_TODO(pzh, "pzh", "Presto", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 169
KIND_TODO(qbb, "qbb", "Quickbooks (qbb/qbw)", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 170
KIND_TODO(qdf, "qdf", "Quicken", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 171
KIND_TODO(qkt, "qkt", "Apple QuickTake 100", 0, 1073741824ULL, 1, 1)  // 172
KIND_TODO(qxd, "qxd", "QuarkXpress Document", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 173
KIND_TODO(r3d, "r3d", "RED r3d camera", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 174
KIND_TODO(ra, "ra", "Real Audio", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 175
KIND_TODO(raf, "raf", "Raw Fujifilm picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 176
KIND_TODO(rar, "rar", "Rar archive", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 177
KIND_TODO(raw, "raw", "Contax picture RAW", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 178
KIND_TODO(rdc, "rdc", "Rollei picture", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 179
KIND_TODO(reg, "reg", "Windows Registry", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 180
KIND_TODO(res, "res", "Microsoft Visual Studio Resource file", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 181
KIND_TODO(rfp, "rfp", "RoboForm", 0, FILE_KIND_DEFAULT_MAX_SIZE, 1, 1)  // 182
KIND_BUILT(riff)  // 183
KIND_BUILT(rm)  // 184
KIND_BUILT(rns)  // 185
KIND_BUILT(rpm)  // 186
KIND_BUILT(rw2)  // 187
KIND_BUILT(save)  // 188
KIND_BUILT(ses)  // 189
KIND_BUILT(sib)  // 190
KIND_BUILT(mikron)  // 191
KIND_BUILT(skd)  // 192
KIND_BUILT(skp)  // 193
KIND_BUILT(sp3)  // 194
KIND_BUILT(spe)  // 195
KIND_BUILT(spf)  // 196
KIND_BUILT(sav)  // 197
KIND_BUILT(sqlite)  // 198
KIND_BUILT(sqm)  // 199
KIND_BUILT(stl)  // 200
KIND_BUILT(sit)  // 201
KIND_BUILT(swf)  // 202
KIND_BUILT(tar)  // 203
KIND_BUILT(tax)  // 204
KIND_BUILT(tib)  // 205
KIND_BUILT(tif)  // 206
KIND_BUILT(tivo)  // 207
KIND_BUILT(torrent)  // 208
KIND_BUILT(tph)  // 209
KIND_BUILT(ts)  // 210
KIND_BUILT(ttf)  // 211
KIND_BUILT(txthdr)  // 212
KIND_BUILT(txt)  // 213
KIND_BUILT(tz)  // 214
KIND_BUILT(vault)  // 215
KIND_BUILT(vfb)  // 216
KIND_BUILT(vdi)  // 217
KIND_BUILT(veg)  // 218
KIND_BUILT(vmdk)  // 219
KIND_BUILT(vmg)  // 220
KIND_BUILT(wdp)  // 221
KIND_BUILT(win)  // 222
KIND_BUILT(wks)  // 223
KIND_BUILT(wmf)  // 224
KIND_BUILT(wnk)  // 225
KIND_BUILT(wpb)  // 226
KIND_BUILT(wpd)  // 227
KIND_BUILT(wtv)  // 228
KIND_BUILT(wv)  // 229
KIND_BUILT(x3f)  // 230
KIND_BUILT(xcf)  // 231
KIND_BUILT(xfi)  // 232
KIND_BUILT(xm)  // 233
KIND_BUILT(xsv)  // 234
KIND_BUILT(xpt)  // 235
KIND_BUILT(xv)  // 236
KIND_BUILT(zip)  // 237
