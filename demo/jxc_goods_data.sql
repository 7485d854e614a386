-- 商品资料
INSERT INTO Goods (GoodsID, GoodsName, Unit, Price) VALUES ('1001', '富士苹果', '箱', 88.00);
INSERT INTO Goods (GoodsID, GoodsName, Unit, Price) VALUES ('1002', '五常大米', '袋', 59.50);
GO
INSERT INTO Goods (GoodsID, GoodsName, Unit, Price) VALUES ('1003', '龙井绿茶', '盒', 128.00);
GO
