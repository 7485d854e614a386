create table t (a int)
GO
insert t values (1)
  go  
backup database x to disk='%temp%\x.bak'
GOselect 1

