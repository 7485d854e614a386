-- 商品资料表与商品视图
CREATE TABLE Goods (
  GoodsID   varchar(20) NOT NULL PRIMARY KEY,
  GoodsName varchar(60) NOT NULL,
  Unit      varchar(10),
  Price     decimal(12, 2) DEFAULT 0
)
GO
CREATE VIEW v_Goods AS
  SELECT GoodsID, GoodsName, Unit, Price FROM Goods
GO
